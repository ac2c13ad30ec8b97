// The built-in application context: identity, the main window, the page's
// assets and which framework commands a page may call.
#pragma once

#include "platform/gtk_app.h"
#include "version.h"

#include <string_view>

namespace tavik {

inline constexpr std::string_view kProductName = "Tavik";
inline constexpr std::string_view kIdentifier = "dev.tavik.terminal";

// The release feed, and the minisign public key (base64 of the key file) its
// packages must be signed with.
inline constexpr std::string_view kUpdateEndpoint =
    "https://tavik-releases.s3.eu-central-1.amazonaws.com/updates/tavik/stable/latest.json";
inline constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgODRBMUFCRURCMEZDMzRGNQpSV1QxTlB5dzdhdWhoQmViOVFTeUlNSWZo"
    "anFXVW1PY1prZzlwTm8xS2xTQUN4aGhmY2prbUFCcwo=";

// The main window's size at a first start, in logical pixels.
inline constexpr int kMainWindowWidth = 1000;
inline constexpr int kMainWindowHeight = 700;

// The framework commands a page may call ("plugin:area|name"), granted to
// windows labelled "main" or "detach-*".
bool page_grant_allows(std::string_view command, std::string_view window_label);
size_t page_grant_size();

AppConfig app_context(std::span<const AssetEntry> assets);

}  // namespace tavik
