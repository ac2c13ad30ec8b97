// An offscreen OpenGL 3.3 core context for renderer tests: EGL on Mesa's
// surfaceless platform (no display server), drawing into a framebuffer object
// whose pixels are read back top row first.
#pragma once

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tavik::testing {

// Sets up everything in the constructor, which stops at the first step that fails and leaves its
// reason in error_, so callers check ok() before they draw or call read(). On success the context
// is current on the constructing thread and the framebuffer object is bound, so later GL drawing
// lands in it. read() takes its pixels from the framebuffer bound at that moment, so code that
// binds another must bind this one again first.
class OffscreenGl {
 public:
  OffscreenGl(int width, int height) : width_(width), height_(height) {
    display_ = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display_ == EGL_NO_DISPLAY) display_ = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    EGLint major = 0, minor = 0;
    if (display_ == EGL_NO_DISPLAY || !eglInitialize(display_, &major, &minor)) {
      error_ = "no EGL display";
      return;
    }
    if (!eglBindAPI(EGL_OPENGL_API)) {
      error_ = "EGL has no desktop OpenGL";
      return;
    }
    const EGLint config_attribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // If no config matches, count stays 0 and the context is asked for without a config.
    eglChooseConfig(display_, config_attribs, &config, 1, &count);
    const EGLint context_attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                      EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    context_ = eglCreateContext(display_, count > 0 ? config : EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, context_attribs);
    // The context is made current with no surface, so there is no default framebuffer to draw
    // into; the one built below takes its place.
    if (context_ == EGL_NO_CONTEXT || !eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_)) {
      error_ = "no OpenGL 3.3 core context";
      return;
    }
    glGenFramebuffers(1, &fbo_);
    glGenRenderbuffers(1, &color_);
    glBindRenderbuffer(GL_RENDERBUFFER, color_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color_);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) error_ = "framebuffer incomplete";
  }

  ~OffscreenGl() {
    // Still EGL_NO_CONTEXT if the constructor stopped before creating one, and then there are no
    // GL objects to delete.
    if (context_ != EGL_NO_CONTEXT) {
      glDeleteFramebuffers(1, &fbo_);
      glDeleteRenderbuffers(1, &color_);
      // Released only after the deletes, which need a current context; EGL puts off destroying a
      // context while it is current.
      eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglDestroyContext(display_, context_);
    }
  }

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  int width() const { return width_; }
  int height() const { return height_; }

  // RGBA bytes, top row first (GL reads bottom-up).
  std::vector<uint8_t> read() const {
    glFinish();
    std::vector<uint8_t> bottom_up(static_cast<size_t>(width_) * height_ * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
    std::vector<uint8_t> top_down(bottom_up.size());
    const size_t stride = static_cast<size_t>(width_) * 4;
    // With a height of 108, output row 0 is copied from GL row 107 and output row 107 from GL row
    // 0.
    for (int y = 0; y < height_; ++y)
      std::copy_n(bottom_up.begin() + static_cast<ptrdiff_t>((height_ - 1 - y) * stride), stride,
                  top_down.begin() + static_cast<ptrdiff_t>(y * stride));
    return top_down;
  }

 private:
  int width_, height_;
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
  GLuint fbo_ = 0, color_ = 0;
  std::string error_;
};

}  // namespace tavik::testing
