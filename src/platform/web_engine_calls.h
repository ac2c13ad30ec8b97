// Included by the file that calls WebKit, after every other header: each
// WebKit, JavaScriptCore and libsoup call goes through the loaded table.
// The headers' casts (WEBKIT_WEB_VIEW() and the like) are inline functions
// that would bind the library at exec: use web_cast instead.
#pragma once

#include "platform/web_engine.h"

// Each macro swaps a function's name for the table's pointer, so a plain call loads the library if
// needed and then calls through the slot. They take no arguments, so a bare name works as a
// function pointer too. The slot must exist in TAVIK_WEB_ENGINE_CALLS, or the use does not
// compile; a listed name without a macro here would bind to the library directly. web_engine.h has
// to be read before these lines, because its own lists and declarations need the names unreplaced.
#define jsc_value_get_context ::tavik::web_engine().jsc_value_get_context
#define jsc_value_is_string ::tavik::web_engine().jsc_value_is_string
#define jsc_value_new_string ::tavik::web_engine().jsc_value_new_string
#define jsc_value_to_string ::tavik::web_engine().jsc_value_to_string
// The libsoup and JavaScriptCore names are found through the WebKit library's handle as well,
// because dlsym also searches the libraries that the opened one depends on.
#define soup_message_headers_append ::tavik::web_engine().soup_message_headers_append
#define soup_message_headers_new ::tavik::web_engine().soup_message_headers_new
#define webkit_feature_get_identifier ::tavik::web_engine().webkit_feature_get_identifier
#define webkit_feature_list_get ::tavik::web_engine().webkit_feature_list_get
#define webkit_feature_list_get_length ::tavik::web_engine().webkit_feature_list_get_length
// Releases the list that webkit_settings_get_all_features hands over; features read from it by
// index belong to the list, so they are to be used before this.
#define webkit_feature_list_unref ::tavik::web_engine().webkit_feature_list_unref
#define webkit_navigation_action_get_request ::tavik::web_engine().webkit_navigation_action_get_request
#define webkit_navigation_policy_decision_get_navigation_action ::tavik::web_engine().webkit_navigation_policy_decision_get_navigation_action
#define webkit_policy_decision_ignore ::tavik::web_engine().webkit_policy_decision_ignore
#define webkit_policy_decision_use ::tavik::web_engine().webkit_policy_decision_use
// Needed when the answer comes after the message handler has returned: the reference keeps the
// reply alive until then, and webkit_script_message_reply_unref gives it back.
#define webkit_script_message_reply_ref ::tavik::web_engine().webkit_script_message_reply_ref
#define webkit_script_message_reply_return_value ::tavik::web_engine().webkit_script_message_reply_return_value
#define webkit_script_message_reply_unref ::tavik::web_engine().webkit_script_message_reply_unref
#define webkit_security_manager_register_uri_scheme_as_cors_enabled ::tavik::web_engine().webkit_security_manager_register_uri_scheme_as_cors_enabled
#define webkit_security_manager_register_uri_scheme_as_secure ::tavik::web_engine().webkit_security_manager_register_uri_scheme_as_secure
#define webkit_settings_get_all_features ::tavik::web_engine().webkit_settings_get_all_features
#define webkit_settings_new ::tavik::web_engine().webkit_settings_new
#define webkit_settings_set_enable_back_forward_navigation_gestures ::tavik::web_engine().webkit_settings_set_enable_back_forward_navigation_gestures
#define webkit_settings_set_enable_developer_extras ::tavik::web_engine().webkit_settings_set_enable_developer_extras
#define webkit_settings_set_feature_enabled ::tavik::web_engine().webkit_settings_set_feature_enabled
#define webkit_settings_set_javascript_can_access_clipboard ::tavik::web_engine().webkit_settings_set_javascript_can_access_clipboard
#define webkit_uri_request_get_uri ::tavik::web_engine().webkit_uri_request_get_uri
#define webkit_uri_scheme_request_finish_error ::tavik::web_engine().webkit_uri_scheme_request_finish_error
#define webkit_uri_scheme_request_finish_with_response ::tavik::web_engine().webkit_uri_scheme_request_finish_with_response
#define webkit_uri_scheme_request_get_path ::tavik::web_engine().webkit_uri_scheme_request_get_path
#define webkit_uri_scheme_response_new ::tavik::web_engine().webkit_uri_scheme_response_new
#define webkit_uri_scheme_response_set_content_type ::tavik::web_engine().webkit_uri_scheme_response_set_content_type
#define webkit_uri_scheme_response_set_http_headers ::tavik::web_engine().webkit_uri_scheme_response_set_http_headers
#define webkit_uri_scheme_response_set_status ::tavik::web_engine().webkit_uri_scheme_response_set_status
#define webkit_user_content_manager_add_script ::tavik::web_engine().webkit_user_content_manager_add_script
#define webkit_user_content_manager_add_style_sheet ::tavik::web_engine().webkit_user_content_manager_add_style_sheet
#define webkit_user_content_manager_new ::tavik::web_engine().webkit_user_content_manager_new
#define webkit_user_content_manager_register_script_message_handler_with_reply ::tavik::web_engine().webkit_user_content_manager_register_script_message_handler_with_reply
#define webkit_user_script_new ::tavik::web_engine().webkit_user_script_new
// The content manager holds its own reference to an added script, so the creator can drop its one
// right after adding. Style sheets work the same way.
#define webkit_user_script_unref ::tavik::web_engine().webkit_user_script_unref
#define webkit_user_style_sheet_new ::tavik::web_engine().webkit_user_style_sheet_new
#define webkit_user_style_sheet_unref ::tavik::web_engine().webkit_user_style_sheet_unref
#define webkit_web_context_get_security_manager ::tavik::web_engine().webkit_web_context_get_security_manager
#define webkit_web_context_new ::tavik::web_engine().webkit_web_context_new
#define webkit_web_context_register_uri_scheme ::tavik::web_engine().webkit_web_context_register_uri_scheme
#define webkit_web_inspector_show ::tavik::web_engine().webkit_web_inspector_show
#define webkit_web_view_evaluate_javascript ::tavik::web_engine().webkit_web_view_evaluate_javascript
// Belongs in the callback given to webkit_web_view_evaluate_javascript; a script that failed gives
// null and sets the error.
#define webkit_web_view_evaluate_javascript_finish ::tavik::web_engine().webkit_web_view_evaluate_javascript_finish
#define webkit_web_view_get_inspector ::tavik::web_engine().webkit_web_view_get_inspector
#define webkit_web_view_get_uri ::tavik::web_engine().webkit_web_view_get_uri
#define webkit_web_view_get_user_content_manager ::tavik::web_engine().webkit_web_view_get_user_content_manager
#define webkit_web_view_load_uri ::tavik::web_engine().webkit_web_view_load_uri
#define webkit_web_view_reload ::tavik::web_engine().webkit_web_view_reload
#define webkit_web_view_set_background_color ::tavik::web_engine().webkit_web_view_set_background_color
// The type functions are in the table for web_cast, which takes them by bare name: the macro then
// yields the pointer held in the slot. Writing & before the name would give the slot's address
// instead, which does not match web_cast's parameter.
#define webkit_web_view_get_type ::tavik::web_engine().webkit_web_view_get_type
#define webkit_navigation_policy_decision_get_type ::tavik::web_engine().webkit_navigation_policy_decision_get_type
#define jsc_context_get_type ::tavik::web_engine().jsc_context_get_type

namespace tavik {

// A checked cast to a WebKit or JavaScriptCore type by its type function.
template <class T>
T* web_cast(gpointer object, GType (*type)()) {
  // T cannot be deduced, so the caller names it along with its type function, as in
  // web_cast<WebKitWebView>(object, webkit_web_view_get_type). The two must agree, since the check
  // uses type() and the result uses T. A mismatch is only logged by GLib and the pointer comes
  // back all the same; null passes through.
  return G_TYPE_CHECK_INSTANCE_CAST(object, type(), T);
}

}  // namespace tavik
