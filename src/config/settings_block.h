// The process settings: one store written by the settings file beside the
// library, by the options that hosts set and by the service's configuration
// document. global_lock guards process_settings; the setters do not take it
// themselves: their callers hold it, or run at attach, when no other thread
// of the library exists.
#ifndef TARVEX_CONFIG_SETTINGS_BLOCK_H
#define TARVEX_CONFIG_SETTINGS_BLOCK_H

#include "platform/platform.h"

struct settings_block {
    os_wchar* file_path;  // the last settings file loaded, owned; NULL before
    u64 file_time;        // its last-write time at that load, 100 ns since 1601
    u64 file_size;        // its size at that load
    char* client_id;      // owned texts; NULL = not set
    char* uuid;
    char* proxy_name;          // "ProxyName": host, optionally ":" and port
    char* proxy_user;          // "ProxyUser"
    char* proxy_pass;          // "ProxyPass": in memory only, wiped when freed or replaced
    char* bootstrap_server;    // "BootstrapServer"
    char* servers;             // "Servers"
    u8 use_secure_connection;  // "UseSecureConnection"
    u8 enforce_ssl;            // "enforceSSL"
    u8 auto_config_server;     // "AutoConfigServer"
    u8 use_last_ip;            // "UseLastIP"
    u8 use_callback_thread;    // "UseCallbackThread"
    u32 stats_interval;        // ms; 0 = no statistics reports
    u32 randomize_dns_names;   // "RandomizeDNSNames"
    u32 reset_on_failure;      // option 27
};

extern settings_block process_settings;

// The defaults: every text and the file time empty; automatic configuration,
// the last-used address and the callback thread on; secure connection off;
// statistics every 1 800 000 ms.
void settings_block_defaults(settings_block* settings);
// Frees the settings file path and the seven texts and sets each to NULL;
// the password is wiped first.
void settings_strings_free(settings_block* settings);

// What a setter of the process settings reports when the value it was given
// is the one already stored. It is no result code (no code has this number),
// so that a failure cannot be taken for "unchanged"; the options turn it
// into 0 without a configuration pass.
enum : u32 { SETTING_UNCHANGED = 0xFFFFFFFFu };

// Setters of process_settings. 0; SETTING_UNCHANGED when the value is
// unchanged; 22 for a bad argument; 12 when the copy cannot be made.
u32 bootstrap_server_set(const char* name);
// NULL or "" clears; a leading "http://" (any case) is dropped from a text
// longer than 8 characters; more than 261 characters after that: 22.
u32 proxy_name_set(const char* host_port);
// A proxy name as it is kept: the text behind a leading "http://" (any
// case) when the whole is longer than 8 characters, else the text itself.
const char* proxy_name_without_scheme(const char* text);
u32 proxy_user_set(const char* user);
u32 proxy_password_set(const char* password);

// Wipes and frees a text that held a secret; NULL: nothing.
void secret_text_free(char* text);

#endif
