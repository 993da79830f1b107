#include "upload/update_server.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <memory>

#include "i18n/language.h"
#include "platform/config_file.h"

namespace kalvo {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::optional<std::string> Part(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text) return std::nullopt;
    std::string value = text;
    curl_free(text);
    return value;
}

std::optional<std::string> Environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

}  // namespace

std::optional<UpdateServer> ParseUpdateServer(std::string_view address, ServerAddressProblem* problem) {
    auto refuse = [problem](ServerAddressFault fault, std::string detail = {}) -> std::optional<UpdateServer> {
        if (problem) *problem = {fault, std::move(detail)};
        return std::nullopt;
    };
    if (problem) *problem = {};
    // Scheme, host and port are looked at here first, so that each fault has its own words; the
    // URL parser would only say "bad URL".
    const std::size_t schemeEnd = address.find("://");
    if (schemeEnd == std::string_view::npos || schemeEnd == 0) return refuse(ServerAddressFault::NotAnAddress);
    std::string scheme(address.substr(0, schemeEnd));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (scheme != "ftp") return refuse(ServerAddressFault::Scheme, std::string(address.substr(0, schemeEnd)));
    std::string_view authority = address.substr(schemeEnd + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    const std::size_t bracket = authority.rfind(']');
    const std::size_t colon = authority.rfind(':');
    std::string_view hostText = authority, portText;
    const bool hasPort = colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket);
    if (hasPort) {
        hostText = authority.substr(0, colon);
        portText = authority.substr(colon + 1);
    }
    if (hostText.empty() || hostText == "[]") return refuse(ServerAddressFault::NoHost);
    if (hasPort) {
        int number = 0;
        auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), number);
        if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size() || number < 1 ||
            number > 65535)
            return refuse(ServerAddressFault::Port, std::string(portText));
    }

    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) return refuse(ServerAddressFault::Other, "out of memory");
    std::string text(address);
    if (CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
        code != CURLUE_OK)
        return refuse(ServerAddressFault::Other, curl_url_strerror(code));
    std::optional<std::string> host = Part(url.get(), CURLUPART_HOST);
    if (!host || host->empty()) return refuse(ServerAddressFault::NoHost);

    UpdateServer server;
    server.host = *host;
    // IPv6 literals come back in brackets; the URL built for each transfer adds them again.
    if (server.host.size() > 2 && server.host.front() == '[') server.host = server.host.substr(1, server.host.size() - 2);
    if (std::optional<std::string> port = Part(url.get(), CURLUPART_PORT)) server.port = std::atoi(port->c_str());
    if (std::optional<std::string> user = Part(url.get(), CURLUPART_USER, CURLU_URLDECODE); user && !user->empty())
        server.user = *user;
    if (std::optional<std::string> password = Part(url.get(), CURLUPART_PASSWORD, CURLU_URLDECODE))
        server.password = *password;
    std::string path = Part(url.get(), CURLUPART_PATH, CURLU_URLDECODE).value_or("");
    for (std::size_t at = 0; at < path.size();) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        if (slash > at) server.baseFolders.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return server;
}

ConfiguredServer ReadConfiguredUpdateServer(const std::string& configPath) {
    ConfiguredServer configured;
    ConfigFile config = ConfigFile::Load(configPath);
    std::optional<std::string> address = Environment("KALVO_UPDATE_SERVER");
    if (address) {
        configured.source = "KALVO_UPDATE_SERVER";
    } else if ((address = config.Value("update_server"))) {
        configured.source = "update_server in " + configPath;
    } else {
        return configured;
    }
    configured.server = ParseUpdateServer(*address, &configured.problem);
    if (!configured.server) return configured;
    std::optional<std::string> caFile = Environment("KALVO_UPDATE_SERVER_CA");
    if (!caFile) caFile = config.Value("update_server_ca");
    configured.server->caFile = caFile.value_or("");
    return configured;
}

std::optional<UpdateServer> ConfiguredUpdateServer(const std::string& configPath) {
    return ReadConfiguredUpdateServer(configPath).server;
}

namespace {

std::string ProblemText(InterfaceLanguage language, const ServerAddressProblem& problem) {
    switch (problem.fault) {
        case ServerAddressFault::Scheme:
            return PickText(language, "схема " + problem.detail + " не поддерживается, только ftp",
                                "the scheme " + problem.detail + " is not supported, only ftp");
        case ServerAddressFault::NoHost: return PickText(language, "не указан сервер", "no host");
        case ServerAddressFault::Port:
            return PickText(language, "порт [" + problem.detail + "] не от 1 до 65535",
                                "port [" + problem.detail + "] is not from 1 to 65535");
        case ServerAddressFault::Other: return problem.detail;
        case ServerAddressFault::NotAnAddress:
        case ServerAddressFault::None: break;
    }
    return PickText(language, "это не адрес вида ftp://USER:PASSWORD@HOST[:PORT]/[FOLDERS/]",
                        "not an address such as ftp://USER:PASSWORD@HOST[:PORT]/[FOLDERS/]");
}


}  // namespace

std::string UpdateServerAddressError(const ConfiguredServer& configured, InterfaceLanguage language) {
    if (configured.server || configured.source.empty()) return "";
    return PickText(language, "Неверный адрес сервера обновлений (", "Wrong update server address (") +
           configured.source + "): " + ProblemText(language, configured.problem);
}

}  // namespace kalvo
