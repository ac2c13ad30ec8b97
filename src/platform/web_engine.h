// WebKitGTK, loaded when the first web view is made rather than with the
// program: binding it and the hundred libraries it brings (GStreamer, ICU,
// speech, Skia's helpers) at exec took about as long as GTK's start and the
// window's first frame together, all of it before the first prompt.
//
// The calls the program makes are listed once, here; web_engine_calls.h
// routes each name through the table, so code is written as against the
// headers.
#pragma once

#include <webkit/webkit.h>

#include <string>

// Every WebKit, JavaScriptCore and libsoup function the program calls.
#define TAVIK_WEB_ENGINE_CALLS(X) \
  X(jsc_value_get_context) \
  X(jsc_value_is_string) \
  X(jsc_value_new_string) \
  X(jsc_value_to_string) \
  X(soup_message_headers_append) \
  X(soup_message_headers_new) \
  X(webkit_feature_get_identifier) \
  X(webkit_feature_list_get) \
  X(webkit_feature_list_get_length) \
  X(webkit_feature_list_unref) \
  X(webkit_navigation_action_get_request) \
  X(webkit_navigation_policy_decision_get_navigation_action) \
  X(webkit_policy_decision_ignore) \
  X(webkit_policy_decision_use) \
  X(webkit_script_message_reply_ref) \
  X(webkit_script_message_reply_return_value) \
  X(webkit_script_message_reply_unref) \
  X(webkit_security_manager_register_uri_scheme_as_cors_enabled) \
  X(webkit_security_manager_register_uri_scheme_as_secure) \
  X(webkit_settings_get_all_features) \
  X(webkit_settings_new) \
  X(webkit_settings_set_enable_back_forward_navigation_gestures) \
  X(webkit_settings_set_enable_developer_extras) \
  X(webkit_settings_set_feature_enabled) \
  X(webkit_settings_set_javascript_can_access_clipboard) \
  X(webkit_uri_request_get_uri) \
  X(webkit_uri_scheme_request_finish_error) \
  X(webkit_uri_scheme_request_finish_with_response) \
  X(webkit_uri_scheme_request_get_path) \
  X(webkit_uri_scheme_response_new) \
  X(webkit_uri_scheme_response_set_content_type) \
  X(webkit_uri_scheme_response_set_http_headers) \
  X(webkit_uri_scheme_response_set_status) \
  X(webkit_user_content_manager_add_script) \
  X(webkit_user_content_manager_add_style_sheet) \
  X(webkit_user_content_manager_new) \
  X(webkit_user_content_manager_register_script_message_handler_with_reply) \
  X(webkit_user_script_new) \
  X(webkit_user_script_unref) \
  X(webkit_user_style_sheet_new) \
  X(webkit_user_style_sheet_unref) \
  X(webkit_web_context_get_security_manager) \
  X(webkit_web_context_new) \
  X(webkit_web_context_register_uri_scheme) \
  X(webkit_web_inspector_show) \
  X(webkit_web_view_evaluate_javascript) \
  X(webkit_web_view_evaluate_javascript_finish) \
  X(webkit_web_view_get_inspector) \
  X(webkit_web_view_get_uri) \
  X(webkit_web_view_get_user_content_manager) \
  X(webkit_web_view_load_uri) \
  X(webkit_web_view_reload) \
  X(webkit_web_view_set_background_color) \
  X(webkit_web_view_get_type) \
  X(webkit_navigation_policy_decision_get_type) \
  X(jsc_context_get_type)

namespace tavik {

struct WebEngine {
#define TAVIK_WEB_ENGINE_SLOT(name) decltype(&::name) name = nullptr;
  TAVIK_WEB_ENGINE_CALLS(TAVIK_WEB_ENGINE_SLOT)
#undef TAVIK_WEB_ENGINE_SLOT
};

// Any thread, any number of times: loads the library and finds every call;
// false with the reason when it cannot (the program cannot show its page).
bool load_web_engine(std::string* error);

// Whether it has been loaded (any thread).
bool web_engine_loaded();

// The loaded table; loads it first when needed, and ends the program with
// the reason when it cannot be loaded.
const WebEngine& web_engine();

}  // namespace tavik
