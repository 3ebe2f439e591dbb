#pragma once
// The stand-in's two halves share one server and these settings.

#include <filesystem>
#include <string>

namespace httplib {
class Server;
}

struct StandinOptions {
    std::filesystem::path root;  // the served folder
    std::string baseUrl;         // "http://127.0.0.1:PORT", known once bound
};

// Package files under root, with byte ranges and fault switches.
void RegisterPackageServer(httplib::Server& server, const StandinOptions& options);
// The XML web service (map data, account, feedback, weather).
void RegisterWebService(httplib::Server& server, const StandinOptions& options);
