#pragma once
// WebKitGTK, loaded when the gtk host starts instead of when the program
// does. Linked directly, the library and its JavaScript engine cost about
// 35 MB of memory in every process at load time (relocations, static data),
// also in the bridge host, which never shows a web view. The program stays
// one file: this is the system's own library, opened by its soname.
//
// Include after <webkit2/webkit2.h>, in the gtk host only. Each WebKit
// function the host calls (and each of libsoup's, which WebKit brings along)
// is a macro here that looks the function up once
// (with the header's own type) and calls it. The program does not link the
// library, so a WebKit call missing from this list is a link error rather
// than the library quietly loading in every process again.
#include <string>

#include "net/late_library.h"

namespace quorvel::shell {
// Opens the library; false with a German reason when it is missing.
bool load_webkit(std::string& error);
// The named function of the opened library or its dependencies (aborts on a missing one: the
// soname fixes the interface, so that is a broken installation).
void* webkit_symbol(const char* name);
}  // namespace quorvel::shell

#define QUORVEL_WEBKIT(fn) QUORVEL_LATE_FUNCTION(::quorvel::shell::webkit_symbol, fn)

#define webkit_hit_test_result_context_is_editable QUORVEL_WEBKIT(webkit_hit_test_result_context_is_editable)
#define webkit_navigation_action_get_request QUORVEL_WEBKIT(webkit_navigation_action_get_request)
#define webkit_navigation_action_is_user_gesture QUORVEL_WEBKIT(webkit_navigation_action_is_user_gesture)
#define webkit_navigation_policy_decision_get_navigation_action QUORVEL_WEBKIT(webkit_navigation_policy_decision_get_navigation_action)
#define webkit_navigation_policy_decision_get_type QUORVEL_WEBKIT(webkit_navigation_policy_decision_get_type)
#define webkit_policy_decision_ignore QUORVEL_WEBKIT(webkit_policy_decision_ignore)
#define webkit_security_manager_register_uri_scheme_as_secure QUORVEL_WEBKIT(webkit_security_manager_register_uri_scheme_as_secure)
#define webkit_settings_set_enable_developer_extras QUORVEL_WEBKIT(webkit_settings_set_enable_developer_extras)
#define webkit_settings_set_enable_javascript QUORVEL_WEBKIT(webkit_settings_set_enable_javascript)
#define webkit_settings_set_hardware_acceleration_policy QUORVEL_WEBKIT(webkit_settings_set_hardware_acceleration_policy)
#define webkit_settings_set_javascript_can_open_windows_automatically QUORVEL_WEBKIT(webkit_settings_set_javascript_can_open_windows_automatically)
#define webkit_uri_request_get_uri QUORVEL_WEBKIT(webkit_uri_request_get_uri)
#define webkit_uri_scheme_request_finish_error QUORVEL_WEBKIT(webkit_uri_scheme_request_finish_error)
#define webkit_uri_scheme_request_finish_with_response QUORVEL_WEBKIT(webkit_uri_scheme_request_finish_with_response)
#define webkit_uri_scheme_request_get_http_body QUORVEL_WEBKIT(webkit_uri_scheme_request_get_http_body)
#define webkit_uri_scheme_request_get_http_headers QUORVEL_WEBKIT(webkit_uri_scheme_request_get_http_headers)
#define webkit_uri_scheme_request_get_http_method QUORVEL_WEBKIT(webkit_uri_scheme_request_get_http_method)
#define webkit_uri_scheme_request_get_path QUORVEL_WEBKIT(webkit_uri_scheme_request_get_path)
#define webkit_uri_scheme_request_get_web_view QUORVEL_WEBKIT(webkit_uri_scheme_request_get_web_view)
#define webkit_uri_scheme_response_new QUORVEL_WEBKIT(webkit_uri_scheme_response_new)
#define webkit_uri_scheme_response_set_content_type QUORVEL_WEBKIT(webkit_uri_scheme_response_set_content_type)
#define webkit_uri_scheme_response_set_http_headers QUORVEL_WEBKIT(webkit_uri_scheme_response_set_http_headers)
#define webkit_uri_scheme_response_set_status QUORVEL_WEBKIT(webkit_uri_scheme_response_set_status)
#define webkit_web_context_get_security_manager QUORVEL_WEBKIT(webkit_web_context_get_security_manager)
#define webkit_web_context_new_with_website_data_manager QUORVEL_WEBKIT(webkit_web_context_new_with_website_data_manager)
#define webkit_web_context_register_uri_scheme QUORVEL_WEBKIT(webkit_web_context_register_uri_scheme)
#define webkit_web_context_set_cache_model QUORVEL_WEBKIT(webkit_web_context_set_cache_model)
#define webkit_web_view_evaluate_javascript QUORVEL_WEBKIT(webkit_web_view_evaluate_javascript)
#define webkit_web_view_evaluate_javascript_finish QUORVEL_WEBKIT(webkit_web_view_evaluate_javascript_finish)
#define webkit_web_view_get_settings QUORVEL_WEBKIT(webkit_web_view_get_settings)
#define webkit_web_view_get_type QUORVEL_WEBKIT(webkit_web_view_get_type)
#define webkit_web_view_get_uri QUORVEL_WEBKIT(webkit_web_view_get_uri)
#define webkit_web_view_load_uri QUORVEL_WEBKIT(webkit_web_view_load_uri)
#define webkit_web_view_reload QUORVEL_WEBKIT(webkit_web_view_reload)
#define webkit_website_data_manager_clear QUORVEL_WEBKIT(webkit_website_data_manager_clear)
#define webkit_website_data_manager_clear_finish QUORVEL_WEBKIT(webkit_website_data_manager_clear_finish)
#define webkit_website_data_manager_get_type QUORVEL_WEBKIT(webkit_website_data_manager_get_type)
#define webkit_website_data_manager_new QUORVEL_WEBKIT(webkit_website_data_manager_new)
#define jsc_value_to_json QUORVEL_WEBKIT(jsc_value_to_json)
#define soup_message_headers_append QUORVEL_WEBKIT(soup_message_headers_append)
#define soup_message_headers_iter_init QUORVEL_WEBKIT(soup_message_headers_iter_init)
#define soup_message_headers_iter_next QUORVEL_WEBKIT(soup_message_headers_iter_next)
#define soup_message_headers_new QUORVEL_WEBKIT(soup_message_headers_new)
