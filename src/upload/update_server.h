#pragma once
// Where the report log goes at exit: the update server, an FTP account. There is none unless the
// user sets one: KALVO_UPDATE_SERVER=ftp://USER:PASSWORD@HOST[:PORT]/[FOLDERS/] in the
// environment, else `update_server` in kalvo.conf. The certificate of a server that offers TLS
// is checked against the system's store, or against the CA file in KALVO_UPDATE_SERVER_CA /
// `update_server_ca`.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/language.h"

namespace kalvo {

// The account's fixed user name and password, used when the address names none.
inline constexpr std::string_view kUpdateServerUser = "kalvo";
inline constexpr std::string_view kUpdateServerPassword = "Pwd_41736";
inline constexpr int kUpdateServerPort = 21;

// Shutdown must not hang on the network: a connection, and every command's answer, get this
// long; the whole upload, retries included, gets the budget.
struct ServerTimeouts {
    int connectMs = 3000;
    int commandMs = 3000;
    int budgetMs = 8000;
};

struct UpdateServer {
    std::string host;
    int port = kUpdateServerPort;
    std::string user{kUpdateServerUser};
    std::string password{kUpdateServerPassword};
    // Folders of the address's path, above the report folders.
    std::vector<std::string> baseFolders;
    // Empty: the system's certificate store.
    std::string caFile;
    ServerTimeouts timeouts;
};

// What is wrong with an address that is not a server's.
enum class ServerAddressFault { None, NotAnAddress, Scheme, NoHost, Port, Other };
struct ServerAddressProblem {
    ServerAddressFault fault = ServerAddressFault::None;
    std::string detail;  // the scheme or the port as written; the URL parser's words for Other
};

// An ftp:// address with a host and a port in 1..65535; nothing for anything else, and then
// `problem` says what is wrong.
std::optional<UpdateServer> ParseUpdateServer(std::string_view address, ServerAddressProblem* problem = nullptr);

// The server as configured: where the address came from, and what is wrong with it.
struct ConfiguredServer {
    std::optional<UpdateServer> server;
    std::string source;  // "KALVO_UPDATE_SERVER" or "update_server in PATH"; empty when none is set
    ServerAddressProblem problem;
};
ConfiguredServer ReadConfiguredUpdateServer(const std::string& configPath);
// "Wrong update server address (SOURCE): what is wrong", or empty for a usable or unset address.
std::string UpdateServerAddressError(const ConfiguredServer& configured, InterfaceLanguage language);

// The environment's server, else the configuration file's (at `configPath`), else none.
std::optional<UpdateServer> ConfiguredUpdateServer(const std::string& configPath);

}  // namespace kalvo
