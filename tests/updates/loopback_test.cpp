// The updater against a loopback HTTPS server whose certificate authority is
// made for the test: offers, refusals, broken transfers, signatures, install
// and restart of a copy of a program.
#include "updates/updater.h"

#include "platform/process.h"

#include "support/files.h"
#include "support/minisign_signer.h"
#include "updates/tls_server.h"

#include <curl/curl.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace tavik {
namespace {

namespace fs = std::filesystem;
using testing::MinisignKey;
using testing::Route;
using testing::TlsServer;
using testing::slurp;

// Every file in a folder with its size, a hash of its bytes and its mode, to
// prove nothing changed (programs are too large to print when something did).
std::map<std::string, std::pair<std::string, unsigned>> snapshot(const fs::path& dir) {
  // Keyed by file name, so two snapshots compare equal whatever order the folder is listed in, and
  // an added or missing file makes them differ.
  std::map<std::string, std::pair<std::string, unsigned>> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    // st_mode holds the file type as well as the permissions, and lstat does not follow links. A
    // link swapped for a regular file with the same bytes therefore still changes the snapshot.
    struct stat st{};
    ::lstat(e.path().c_str(), &st);
    std::string bytes = slurp(e.path());
    out[e.path().filename()] = {std::to_string(bytes.size()) + " bytes, hash " +
                                    std::to_string(std::hash<std::string>{}(bytes)),
                                st.st_mode};
  }
  return out;
}

// The values are pasted into the JSON unescaped, so callers must pass text without quotes,
// backslashes or line breaks. That is why a signature file goes in as base64.
std::string feed(const std::string& version, const std::string& url, const std::string& signature) {
  return R"({"version":")" + version + R"(","notes":"Notes","pub_date":"2026-12-01T10:00:00Z","platforms":{)"
         R"("linux-x86_64":{"url":")" + url + R"(","signature":")" + signature + R"("}}})";
}

// A newer build: a real program for this machine.
std::string new_build() { return slurp(std::string(TAVIK_BINARY_DIR) + "/update_new_build"); }

// `program` with its ELF header saying another processor.
std::string for_another_machine(std::string program) {
  // e_machine is a 16-bit field, hence uint16_t. The argument must hold at least a whole ELF
  // header; it is taken by value, so the caller's build stays as it was.
  uint16_t other = EM_AARCH64;
  std::memcpy(program.data() + offsetof(Elf64_Ehdr, e_machine), &other, sizeof other);
  return program;
}

// Certificates, folder and server are shared by a whole suite, while each test gets a new fixture
// object and so its own signing key. Routes set by one test stay on the server for the next, so a
// test has to publish what it reads. ProgramCopy inherits the suite setup, which then runs again
// and refills the same static members.
class Loopback : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp writes the chosen name over the X's, so it needs a writable array and not a string
    // literal. It creates the folder with mode 0700, which is why the mode is widened next.
    char tmpl[] = "/tmp/tavik-updates-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    ::chmod(dir_.c_str(), 0755);  // the unprivileged run reads the CA from here
    // Two unrelated authorities: the updater is told to trust pki_, and other_ signs the servers
    // it must reject.
    ASSERT_TRUE(testing::make_test_pki(dir_, "tavik", &pki_)) << "openssl could not make the test CA";
    ASSERT_TRUE(testing::make_test_pki(dir_, "other", &other_));
    server_ = std::make_unique<TlsServer>(pki_.server_cert, pki_.server_key);
  }
  static void TearDownTestSuite() {
    // The server stops before the folder holding its test certificates is deleted.
    server_.reset();
    fs::remove_all(dir_);
  }

  // Builds a new value at each call, so a test can alter its copy, for example the anchor or the
  // time limits, without touching later calls.
  UpdateSource source(const std::string& path = "/updates/tavik/latest.json") const {
    return UpdateSource{{server_->url(path)}, key_.public_b64(), pki_.ca_cert};
  }
  // Serves `package` signed with our key and a feed offering it as `version`.
  // `signed_as`: what the signature is over, when it is not the package;
  // `comment`: its trusted comment, when it is not the release's own.
  void publish(const std::string& version, const std::string& package, Route package_route = {},
               const std::string* signed_as = nullptr, const std::string* comment = nullptr) {
    // The body in package_route is overwritten here. Callers use that argument to say how the
    // package is sent (status, missing length, cut, drip, redirect), not what is sent.
    package_route.body = package;
    server_->set("/pkg/tavik", package_route);
    MinisignKey::Options o;
    o.trusted_comment = comment ? *comment : MinisignKey::release_comment(version);
    // The feed itself is served plainly with status 200, whatever package_route says, so a check
    // can succeed while the download that follows meets the fault.
    server_->set("/updates/tavik/latest.json",
                 Route{200, feed(version, server_->url("/pkg/tavik"),
                                 testing::b64(key_.signature_file(signed_as ? *signed_as : package, o)))});
  }

  static inline std::string dir_;
  static inline testing::TestPki pki_, other_;
  static inline std::unique_ptr<TlsServer> server_;
  // Not static: a signature made in one test does not verify with the key of another.
  MinisignKey key_;
};

TEST_F(Loopback, OffersOnlyANewerVersion) {
  publish("2.1.0", "package");
  UpdateCheck c = check_for_update(source(), "2.0.0");
  ASSERT_EQ(c.error, "");
  ASSERT_TRUE(c.offer);
  EXPECT_EQ(c.offer->version, "2.1.0");
  EXPECT_EQ(c.offer->notes, "Notes");
  // The same version, a lower one, and a pre-release of the running version, which ranks below it.
  // Having nothing newer is not an error, so the message must stay empty too.
  for (const char* v : {"2.0.0", "1.9.9", "2.0.0-rc.2"}) {
    publish(v, "package");
    UpdateCheck same = check_for_update(source(), "2.0.0");
    EXPECT_EQ(same.error, "") << v;
    EXPECT_FALSE(same.offer) << v;
  }
}

TEST_F(Loopback, TrustsOnlyItsAnchor) {
  // This server's certificate comes from the other authority, while the source below names pki_'s
  // as its anchor. The handshake has to fail before the feed, which offers 9.0.0, can count.
  TlsServer stranger(other_.server_cert, other_.server_key);
  stranger.set("/latest.json", Route{200, feed("9.0.0", "https://x/p", "s")});
  UpdateCheck c = check_for_update(UpdateSource{{stranger.url("/latest.json")}, "", pki_.ca_cert}, "2.0.0");
  EXPECT_FALSE(c.offer);
  EXPECT_NE(c.error.find("certificate"), std::string::npos) << c.error;
  // Without the test anchor the system store decides, and it knows neither.
  publish("2.1.0", "package");
  UpdateSource system = source();
  system.ca_file.clear();
  c = check_for_update(system, "2.0.0");
  EXPECT_FALSE(c.offer);
  EXPECT_NE(c.error.find("certificate"), std::string::npos) << c.error;
}

TEST_F(Loopback, RefusesPlainHttp) {
  publish("2.1.0", "package");
  // Same host, port and path as the working feed, with only the scheme changed. The expected text
  // names the scheme rule, so a mere failure to talk plain HTTP to a TLS port would not pass.
  std::string http = "http://127.0.0.1:" + std::to_string(server_->port()) + "/updates/tavik/latest.json";
  UpdateCheck c = check_for_update(UpdateSource{{http}, key_.public_b64(), pki_.ca_cert}, "2.0.0");
  EXPECT_FALSE(c.offer);
  EXPECT_NE(c.error.find("only https"), std::string::npos) << c.error;
  // Built by hand with a genuine signature for this version and package, so that the URL's scheme
  // is what remains to refuse. It shows that the download checks the scheme itself and does not
  // rely on the earlier check of the feed.
  ReleaseManifest offer{"2.1.0", "", "", http, key_.release_signature_b64("package", "2.1.0")};
  std::string error;
  EXPECT_FALSE(download_update(source(), offer, "2.0.0", {}, &error));
  EXPECT_NE(error.find("only https"), std::string::npos) << error;
}

TEST_F(Loopback, BrokenTransfersFailWithAMessage) {
  server_->set("/404.json", Route{404, "gone"});
  server_->set("/500.json", Route{500, "oops"});
  EXPECT_NE(check_for_update(source("/404.json"), "2.0.0").error.find("HTTP 404"), std::string::npos);
  EXPECT_NE(check_for_update(source("/500.json"), "2.0.0").error.find("HTTP 500"), std::string::npos);
  // A feed cut short is not a manifest, whether or not its length was announced.
  const std::string good = feed("2.1.0", "https://127.0.0.1/p", "s");
  // The last two values are the route's no-length and cut flags: here the length is announced and
  // the body then stops early.
  server_->set("/cut.json", Route{200, good, false, true});
  UpdateCheck cut = check_for_update(source("/cut.json"), "2.0.0");
  EXPECT_FALSE(cut.offer);
  EXPECT_NE(cut.error.find("failed"), std::string::npos) << cut.error;

  // These bytes are no program, but the transfer breaks first, so the error must speak of the
  // transfer and not of the content.
  const std::string package(200000, 'p');
  publish("2.1.0", package, Route{200, "", false, true});
  UpdateCheck c = check_for_update(source(), "2.0.0");
  ASSERT_TRUE(c.offer) << c.error;
  std::string error;
  EXPECT_FALSE(download_update(source(), *c.offer, "2.0.0", {}, &error));
  EXPECT_NE(error.find("failed"), std::string::npos) << error;
  // The offer from the check above is used again: version, package and URL are the same, and only
  // the status served at that URL has changed.
  publish("2.1.0", package, Route{500, ""});
  EXPECT_FALSE(download_update(source(), *c.offer, "2.0.0", {}, &error));
  EXPECT_NE(error.find("HTTP 500"), std::string::npos) << error;
}

TEST_F(Loopback, ProgressWithAndWithoutALength) {
  // It starts with a real program because a download is refused unless it is one for this machine.
  // The 300000 bytes added at the end make it long enough to arrive in several pieces.
  const std::string package = new_build() + std::string(300000, 'q');
  for (bool no_length : {false, true}) {
    SCOPED_TRACE(no_length ? "no length" : "length");
    publish("2.1.0", package, Route{200, "", no_length, false});
    UpdateCheck c = check_for_update(source(), "2.0.0");
    ASSERT_TRUE(c.offer) << c.error;
    int starts = 0;
    std::optional<uint64_t> length;
    size_t received = 0, pieces = 0;
    // The first callback gets the announced length, or nullopt if the server gave none; the second
    // gets the size of each piece. Calls are counted as well, so a second start would be noticed.
    DownloadProgress progress{[&](std::optional<uint64_t> l) { ++starts, length = l; },
                              [&](size_t n) { received += n, ++pieces; }};
    std::string error;
    auto got = download_update(source(), *c.offer, "2.0.0", progress, &error);
    ASSERT_TRUE(got) << error;
    EXPECT_EQ(*got, package);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(length, no_length ? std::nullopt : std::optional<uint64_t>(package.size()));
    // The piece sizes must add up to the whole package, or a progress bar built on them would stop
    // short or run over.
    EXPECT_EQ(received, package.size());
    EXPECT_GT(pieces, 1u);
  }
}

// The check made by the helper process answers as the one made here would,
// failures included, and a body crosses the helper's pipe byte for byte.
TEST_F(Loopback, TheHelperProcessAnswersAsARequestMadeHere) {
  const std::string helper = std::string(TAVIK_BINARY_DIR) + "/https_helper_probe";
  // Has the signature check_for_update expects of its fetch function, so the same check can run
  // with the request made in the helper process.
  auto apart = [&](const HttpsRequest& r) { return https_get_apart(r, helper); };
  TlsServer stranger(other_.server_cert, other_.server_key);
  stranger.set("/latest.json", Route{200, feed("9.0.0", "https://x/p", "s")});
  server_->set("/404.json", Route{404, "gone"});
  server_->set("/cut.json", Route{200, feed("2.1.0", "https://127.0.0.1/p", "s"), false, true});
  publish("2.1.0", "package");
  const std::string http = "http://127.0.0.1:" + std::to_string(server_->port()) + "/updates/tavik/latest.json";
  const struct {
    const char* name;
    UpdateSource source;
  } cases[] = {{"offer", source()},
               {"HTTP 404", source("/404.json")},
               {"cut short", source("/cut.json")},
               {"unknown anchor", UpdateSource{{stranger.url("/latest.json")}, "", pki_.ca_cert}},
               {"plain http", UpdateSource{{http}, "", pki_.ca_cert}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateCheck here = check_for_update(c.source, "2.0.0");
    UpdateCheck there = check_for_update(c.source, "2.0.0", apart);
    // The whole message is compared, not a part: a user must not be able to tell from the error
    // which process made the request.
    EXPECT_EQ(there.error, here.error);
    // An assertion and not an expectation, because the lines below read both offers and may do so
    // only if both exist.
    ASSERT_EQ(there.offer.has_value(), here.offer.has_value());
    if (here.offer) {
      EXPECT_EQ(there.offer->url, here.offer->url);
    }
  }

  std::string bytes;
  // 768 bytes, each byte value three times. Zero bytes, line breaks and values above 127 are among
  // them, so a pipe protocol that treated the body as text would show here.
  for (int i = 0; i < 3 * 256; ++i) bytes += static_cast<char>(i % 256);
  server_->set("/bytes", Route{200, bytes});
  HttpsRequest request{.url = server_->url("/bytes"), .ca_file = pki_.ca_cert};
  HttpsResult got = https_get_apart(request, helper);
  EXPECT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, bytes);
  // The body of 768 bytes is now over the limit of 100. The error from a request made in this
  // process serves as the expected text.
  request.max_bytes = 100;
  got = https_get_apart(request, helper);
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.error, https_get(request).error);

  // A helper that cannot be started must come back as an ordinary failed result with a message,
  // like a network error.
  got = https_get_apart(request, dir_ + "/no-such-helper");
  EXPECT_FALSE(got.ok);
  EXPECT_NE(got.error.find("HTTPS helper could not start"), std::string::npos) << got.error;
}

// Gives each test its own install folder with a copy of the probe program in it, which can be
// updated, replaced or spoiled without touching the build tree. Tests publish an update, call
// run() and then look at the exit code, the log, the folder and the marker. The tests expect 0 for
// an installed and restarted update, 2 for a refused one, 3 for a failed install and 4 for no
// offer.
class ProgramCopy : public Loopback {
 protected:
  void SetUp() override {
    // The counter is static and so outlives the fixture objects: the first test gets app-1, the
    // next app-2, and none sees the files of another.
    app_ = fs::path(dir_) / ("app-" + std::to_string(++runs_));
    fs::create_directories(app_);
    ::chmod(app_.c_str(), 0755);
    program_ = app_ / "tavik";
    fs::copy_file(std::string(TAVIK_BINARY_DIR) + "/update_restart_probe", program_);
    ::chmod(program_.c_str(), 0751);
    // Appears when the new build has been started, so its absence shows that a refused update was
    // not run.
    marker_ = app_ / "restarted";
  }
  // Runs the copy with the feed override; `as_nobody` drops to an
  // unprivileged user first. Answers the exit code and standard error.
  std::pair<int, std::string> run(bool as_nobody, const std::string& pubkey) {
    // The log lies inside the install folder, so tests that compare snapshots must remove it
    // first.
    std::string log = (app_ / "stderr.log").string();
    // Values stand in single quotes for the shell, so none may contain one. TAVIK_PROBE=1 is
    // needed, or the other three TAVIK_ variables are ignored.
    std::string env = "env TAVIK_PROBE=1 TAVIK_UPDATE_ENDPOINT='" + server_->url("/updates/tavik/latest.json") +
                      "' TAVIK_UPDATE_CA='" + pki_.ca_cert + "' TAVIK_UPDATE_PUBKEY='" + pubkey + "' MARKER='" +
                      marker_.string() + "' ";
    // The shell opens the log before setpriv changes the user, so errors are still recorded when
    // the unprivileged user may not write to the folder.
    std::string cmd = (as_nobody ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "") + env + "'" +
                      program_.string() + "' 2>'" + log + "'";
    int st = std::system(cmd.c_str());
    // A shell that did not exit normally gives -1, which no exit status can equal.
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, slurp(log)};
  }
  static inline int runs_ = 0;
  fs::path app_, program_, marker_;
};

TEST_F(ProgramCopy, InstallsAndRestartsIntoTheNewBuild) {
  const std::string build = new_build();
  publish("2.1.0", build);
  auto [code, err] = run(false, key_.public_b64());
  EXPECT_EQ(code, 0) << err;
  // The marker names the program's own path, which shows that the new build was started from where
  // the old one had been.
  EXPECT_EQ(slurp(marker_), "new build " + program_.string() + "\n");
  EXPECT_EQ(slurp(program_), build);
  struct stat st{};
  ::stat(program_.c_str(), &st);
  // 0751 is an unusual mode on purpose: a file created with default permissions would not have it,
  // so the mode must have been carried over from the old program.
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  // A temporary file left behind by the install would make it four.
  EXPECT_EQ(std::distance(fs::directory_iterator(app_), fs::directory_iterator()), 3);  // program, marker, log
}

TEST_F(ProgramCopy, ABadSignatureLeavesTheInstallFolderAsItWas) {
  // A package other than the one signed, and a package signed by another key.
  const std::string genuine = "#!/bin/sh\necho genuine\n";
  MinisignKey stranger;
  struct Case {
    const char* name;
    std::string pubkey;
    bool swapped;
    const char* error;
  } cases[] = {{"tampered package", key_.public_b64(), true, "signature does not verify"},
               {"another key", stranger.public_b64(), false, "not with the update key"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In the first case the signature covers the small script while the new build is served. In
    // the second the package is properly signed, but the program is given a stranger's public key.
    publish("2.1.0", new_build(), {}, c.swapped ? &genuine : nullptr);
    auto before = snapshot(app_);
    auto [code, err] = run(false, c.pubkey);
    EXPECT_EQ(code, 2) << err;
    EXPECT_NE(err.find(c.error), std::string::npos) << err;
    fs::remove(app_ / "stderr.log");
    // Erasing a name that is not there does nothing, so this holds whether or not a log existed
    // when the snapshot was taken.
    before.erase("stderr.log");
    EXPECT_EQ(snapshot(app_), before);
    EXPECT_FALSE(fs::exists(marker_));
  }
}

// What a feed or a network in an attacker's hands can serve with genuine
// signatures of ours: each is refused, says why, and the program stays.
TEST_F(ProgramCopy, OnlyANewerBuildForThisPlatformAndMachineIsInstalled) {
  const std::string build = new_build();
  const std::string old_release = MinisignKey::release_comment("1.9.0");
  const std::string windows = MinisignKey::release_comment("2.1.0", "windows-x86_64");
  const std::string unversioned = "timestamp:1765800000\tfile:tavik";
  const std::string installer = "MZ\x90 a Windows installer";
  const std::string arm = for_another_machine(build);
  // The table points at the strings above, so they must outlive it. A null comment stands for the
  // release's own, made from the version in the feed.
  const struct {
    const char* name;
    std::string feed_version;
    const std::string* package;
    const std::string* comment;
    const char* error;
  } cases[] = {
      {"an old build offered as newer", "9.9.9", &build, &old_release,
       "the feed offers version 9.9.9, but the package is signed as version 1.9.0"},
      {"a build for another platform", "2.1.0", &build, &windows,
       "the package is signed for windows-x86_64, not for linux-x86_64"},
      {"a signature that names no version", "2.1.0", &build, &unversioned, "its signature names no version"},
      {"a Windows installer signed for us", "2.1.0", &installer, nullptr, "not a Linux program for this machine"},
      {"a program for another processor", "2.1.0", &arm, nullptr, "built for another processor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No signed_as is passed, so each signature really covers the served bytes. What gets refused
    // is the trusted comment or the package's own header: the first case has a feed saying 9.9.9
    // and a comment saying 1.9.0, and the two must agree.
    publish(c.feed_version, *c.package, {}, nullptr, c.comment);
    auto before = snapshot(app_);
    auto [code, err] = run(false, key_.public_b64());
    EXPECT_EQ(code, 2) << err;
    EXPECT_NE(err.find("the update is refused: "), std::string::npos) << err;
    EXPECT_NE(err.find(c.error), std::string::npos) << err;
    fs::remove(app_ / "stderr.log");
    before.erase("stderr.log");
    EXPECT_EQ(snapshot(app_), before);
    EXPECT_FALSE(fs::exists(marker_));
  }
  // An old build offered as what it is is no offer at all.
  publish("1.9.0", build, {}, nullptr, &old_release);
  // 4 is the no-offer result, as opposed to 2 for a refusal: with feed and signature both saying
  // 1.9.0, the version comparison ends the matter before any download.
  EXPECT_EQ(run(false, key_.public_b64()).first, 4);
  EXPECT_EQ(slurp(program_), slurp(std::string(TAVIK_BINARY_DIR) + "/update_restart_probe"));
}

// What the release tool signs and publishes is what the program installs.
TEST_F(ProgramCopy, TheReleaseToolsFeedInstalls) {
  if (find_on_path("minisign").empty()) GTEST_SKIP() << "needs minisign (tools/debian-packages.txt)";
  const fs::path work = app_ / "release";
  fs::create_directories(work);
  const std::string key = (work / "k.key").string(), pub = (work / "k.pub").string();
  // -W creates the secret key without a password, so that neither this command nor the signing
  // script stops to ask for one.
  ASSERT_EQ(std::system(("minisign -G -W -p '" + pub + "' -s '" + key + "' >/dev/null").c_str()), 0);
  const fs::path build = work / "tavik";
  fs::copy_file(std::string(TAVIK_BINARY_DIR) + "/update_new_build", build);
  const std::string feed_file = (work / "latest.json").string();
  ASSERT_EQ(std::system(("TAVIK_SIGN_NO_PASSWORD=1 '" TAVIK_SOURCE_DIR "/tools/sign_release.sh' '" + build.string() +
                         "' '" + key + "' '" + server_->url("/pkg/tavik") + "' 2.1.0 > '" + feed_file + "'")
                            .c_str()),
            0);
  // The served bytes must be those the script signed, so they are read from the same file.
  server_->set("/pkg/tavik", Route{200, slurp(build)});
  server_->set("/updates/tavik/latest.json", Route{200, slurp(feed_file)});
  const std::string public_key = testing::b64(slurp(pub));
  // Package, feed and public key are in memory by now. Removing the folder leaves the program in
  // an ordinary install folder, with no release files beside it.
  fs::remove_all(work);
  auto [code, err] = run(false, public_key);
  EXPECT_EQ(code, 0) << err;
  EXPECT_EQ(slurp(marker_), "new build " + program_.string() + "\n");
}

TEST_F(ProgramCopy, AnUnwritableInstallFolderIsAnErrorAndLeavesTheProgram) {
  publish("2.1.0", new_build());
  // Permission bits do not hold root back, so a root run drops to nobody, who has no write
  // permission in a folder of mode 0755 owned by root.
  const bool root = ::geteuid() == 0;
  if (!root) ::chmod(app_.c_str(), 0555);
  auto before = snapshot(app_);
  auto [code, err] = run(root, key_.public_b64());
  ::chmod(app_.c_str(), 0755);
  // 3 tells a failed install from a refused package: this one was downloaded and accepted, and
  // only writing it failed.
  EXPECT_EQ(code, 3) << err;
  EXPECT_NE(err.find("install: cannot write the update into " + app_.string() + ": Permission denied"),
            std::string::npos)
      << err;
  fs::remove(app_ / "stderr.log");
  EXPECT_EQ(snapshot(app_), before);
}

// A write that fails half way (here the file-size limit; a full disk alike)
// leaves the old program whole and no part of the new one.
TEST_F(ProgramCopy, AWriteThatFailsHalfWayLeavesTheOldProgram) {
  const std::string build = new_build();
  auto before = snapshot(app_);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // The limit is set in a child because it applies to a whole process and a lowered hard limit
  // cannot in general be raised again. The pipe brings back the result text.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // Without ignoring SIGXFSZ the child would be killed at the limit; ignored, the write fails with
  // EFBIG and install_program can report it. _exit ends the child without running the test
  // program's exit handlers.
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // Half the build's size for both the soft and the hard limit, so the write begins well and
    // fails part of the way through.
    rlimit limit{build.size() / 2, build.size() / 2};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto error = install_program(program_.string(), build);
    std::string text = error ? *error : "installed";
    (void)!::write(pipe_fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string answer;
  char buf[512];
  // Reads until end of file, which comes only because the parent has closed its own copy of the
  // write end; otherwise this loop would wait for ever.
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) answer.append(buf, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  ::waitpid(child, nullptr, 0);
  EXPECT_NE(answer.find("cannot write the update into " + app_.string() + ": File too large"), std::string::npos)
      << answer;
  // Equal snapshots show both things at once: the old program is unchanged and no partial file
  // remains.
  EXPECT_EQ(snapshot(app_), before);
}

// The program's path replaced by a link since it started: the update would
// replace the link, and a link may name any file.
TEST_F(ProgramCopy, AnInstallTargetThatIsALinkIsRefused) {
  // The link leads to the real program, so the path still opens and runs as before. Being a link
  // is the one thing left to object to.
  const fs::path other = app_ / "other-file";
  fs::rename(program_, other);
  fs::create_symlink(other, program_);
  auto before = snapshot(app_);
  auto error = install_program(program_.string(), new_build());
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("is now a link to another file"), std::string::npos) << *error;
  EXPECT_TRUE(fs::is_symlink(program_));
  EXPECT_EQ(snapshot(app_), before);
}

TEST_F(Loopback, ADownloadThatDripsEnds) {
  // A byte every 20 ms: a transfer that needs only a byte a second would go
  // on for minutes, and one a little slower for days.
  publish("2.1.0", new_build(), Route{.drip_ms = 20});
  // One byte every 20 ms is about 50 bytes a second. That is under the 100000 of the first case,
  // which gives up after a stall of one second. It is over the 1 of the second case, so there the
  // deadline of 2 seconds must end the transfer.
  const struct {
    const char* name;
    size_t slowest_rate;
    long stall_s, deadline_s;
  } cases[] = {{"below the slowest rate", 100000, 1, 0}, {"above it, past the deadline", 1, 30, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateSource s = source();
    s.slowest_rate = c.slowest_rate;
    s.stall_timeout_s = c.stall_s;
    s.download_deadline_s = c.deadline_s;
    // The feed is not served drop by drop, so the check succeeds even under these tight limits.
    UpdateCheck check = check_for_update(s, "2.0.0");
    ASSERT_TRUE(check.offer) << check.error;
    std::string error;
    EXPECT_FALSE(download_update(s, *check.offer, "2.0.0", {}, &error));
    EXPECT_NE(error.find("did not finish in time"), std::string::npos) << error;
  }
  // The full-size deadline: the cap at the slowest rate, after the connect.
  EXPECT_EQ(download_deadline_s(UpdateSource{}), 15 + 8192);
}

TEST_F(Loopback, ARedirectToPlainHttpIsNotFollowed) {
  // The plain server holds the very build that was signed, so following the redirect would bring a
  // package that verifies. The refusal must come from the scheme.
  auto plain = TlsServer::plain();
  const std::string build = new_build();
  plain->set("/pkg/tavik", Route{200, build});
  publish("2.1.0", build, Route{.status = 302, .location = plain->url("/pkg/tavik")});
  UpdateCheck c = check_for_update(source(), "2.0.0");
  ASSERT_TRUE(c.offer) << c.error;
  std::string error;
  EXPECT_FALSE(download_update(source(), *c.offer, "2.0.0", {}, &error));
  EXPECT_NE(error.find("http"), std::string::npos) << error;
  // Not merely a failed download: no request for the package may have reached the plain server at
  // all.
  EXPECT_EQ(plain->hits("/pkg/tavik"), 0);
  // An https redirect is followed.
  server_->set("/elsewhere", Route{200, build});
  publish("2.1.0", build, Route{.status = 302, .location = server_->url("/elsewhere")});
  // The earlier offer still fits, since its URL and the signed bytes are the same; only the
  // redirect's target has changed.
  auto got = download_update(source(), *c.offer, "2.0.0", {}, &error);
  ASSERT_TRUE(got) << error;
  EXPECT_EQ(*got, build);
}

TEST_F(Loopback, APackageOverTheCapIsRefusedBeforeItsBodyArrives) {
  // Announces one byte more than the cap, although the real body is far smaller. The drip keeps
  // that body from arriving in one go, so the refusal has to rest on the announced length.
  publish("2.1.0", new_build(), Route{.announce = kPackageLimit + 1, .drip_ms = 20});
  UpdateCheck c = check_for_update(source(), "2.0.0");
  ASSERT_TRUE(c.offer) << c.error;
  int pieces = 0;
  std::string error;
  // The start callback is left empty here, which download_update must accept.
  EXPECT_FALSE(download_update(source(), *c.offer, "2.0.0", {nullptr, [&](size_t) { ++pieces; }}, &error));
  EXPECT_NE(error.find("is larger than 512 MiB"), std::string::npos) << error;
  EXPECT_EQ(pieces, 0);
}

// A libcurl that lacks one of the settings the transfer's safety rests on is
// not used: the request is refused before anything is sent.
TEST_F(Loopback, ARequestIsRefusedWhenTheHttpsClientCannotTakeASafetySetting) {
  // The helper is a process of its own, which makes the swap possible: the loader reads
  // LD_LIBRARY_PATH when a program starts, so this test's own libcurl is unaffected.
  const std::string helper = std::string(TAVIK_BINARY_DIR) + "/https_helper_probe";
  server_->set("/bytes", Route{200, "bytes"});
  HttpsRequest request{.url = server_->url("/bytes"), .ca_file = pki_.ca_cert};
  ::setenv("LD_LIBRARY_PATH", TAVIK_BINARY_DIR "/curl-shim", 1);
  // The stand-in library passes everything through unless told otherwise.
  HttpsResult got = https_get_apart(request, helper);
  EXPECT_TRUE(got.ok) << got.error;
  const struct {
    CURLoption option;
    const char* says;
  } cases[] = {{CURLOPT_PROTOCOLS_STR, "https only"},         {CURLOPT_REDIR_PROTOCOLS_STR, "https-only redirects"},
               {CURLOPT_SSL_VERIFYPEER, "certificate checks"}, {CURLOPT_SSL_VERIFYHOST, "host name checks"},
               {CURLOPT_CAINFO, "the certificate authority"},  {CURLOPT_TIMEOUT, "the deadline"},
               {CURLOPT_LOW_SPEED_LIMIT, "the slowest rate"},  {CURLOPT_MAXREDIRS, "the redirect limit"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    ::setenv("TAVIK_TEST_CURL_REFUSE", std::to_string(c.option).c_str(), 1);
    // Taken before the request and compared after it, as the baseline request has already been
    // counted.
    const int hits = server_->hits("/bytes");
    got = https_get_apart(request, helper);
    EXPECT_FALSE(got.ok);
    EXPECT_NE(got.error.find(std::string("is refused: the HTTPS client cannot enforce ") + c.says), std::string::npos)
        << got.error;
    EXPECT_EQ(server_->hits("/bytes"), hits);
  }
  ::unsetenv("TAVIK_TEST_CURL_REFUSE");
  ::unsetenv("LD_LIBRARY_PATH");
}

// The environment can redirect the updater to another feed, authority and key, so it must count
// only when TAVIK_PROBE is exactly "1".
TEST(UpdateSource, OverridesNeedTheProbeSwitch) {
  UpdaterSettings settings{{"https://feed.example/updates/tavik/latest.json"}, "KEY"};
  ::setenv("TAVIK_UPDATE_ENDPOINT", "https://127.0.0.1:1/latest.json", 1);
  ::setenv("TAVIK_UPDATE_CA", "/tmp/ca.pem", 1);
  ::setenv("TAVIK_UPDATE_PUBKEY", "OTHER", 1);
  // Near misses: " 1" would read as 1 to a lenient number parser, and "true" looks like a yes.
  // With each of them the built-in settings must win, though all three overrides are set.
  for (const char* probe : {"", "0", "true", " 1"}) {
    ::setenv("TAVIK_PROBE", probe, 1);
    UpdateSource s = update_source(settings);
    EXPECT_EQ(s.endpoints, settings.endpoints) << probe;
    EXPECT_EQ(s.ca_file, "") << probe;
    EXPECT_EQ(s.public_key, "KEY") << probe;
  }
  ::setenv("TAVIK_PROBE", "1", 1);
  UpdateSource s = update_source(settings);
  EXPECT_EQ(s.endpoints, std::vector<std::string>{"https://127.0.0.1:1/latest.json"});
  EXPECT_EQ(s.ca_file, "/tmp/ca.pem");
  EXPECT_EQ(s.public_key, "OTHER");
  // The environment belongs to the whole test process, so the variables are cleared for whatever
  // test runs next.
  for (const char* v : {"TAVIK_PROBE", "TAVIK_UPDATE_ENDPOINT", "TAVIK_UPDATE_CA", "TAVIK_UPDATE_PUBKEY"})
    ::unsetenv(v);
}

}  // namespace
}  // namespace tavik
