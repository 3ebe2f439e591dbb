// Routing of the stand-in web service: four POST paths, canned answers for tests, and
// the last request of each path for tests to inspect.

#include "WebStandin.h"

#include "core/GbkText.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

namespace {

// Routes each POST path through Serve, which records the body, then applies the canned files in a
// fixed order: delay, status with its headers, answer text. Only when none of these settles the
// answer is the request decoded from GBK, parsed and given to the handler. The recorded bodies can
// be read back through a GET route, and handlers use RequestInfo and GbkAnswer to read fields and
// encode results.
constexpr const char* kXmlType = "text/xml; charset=gb2312";

// Guards g_lastBody and also the countdown in the ".times" files.
std::mutex g_lastMutex;
std::map<std::string, std::string> g_lastBody;

std::optional<std::string> ReadWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A canned status holds for as many requests as its ".times" file counts (each takes
// one), or for every request without one.
bool TakeTurn(const std::string& timesFile) {
    // Held over both the read and the write, so two requests at once can't take the same turn. The
    // mutex is not recursive, so the caller must not hold it.
    std::lock_guard lock(g_lastMutex);
    auto times = ReadWhole(timesFile);
    if (!times)
        return true;
    const int left = std::atoi(times->c_str());
    if (left <= 0)
        return false;
    // With "2" in the file, two requests get the status and leave "1", then "0"; the third is
    // refused and the file stays at "0".
    std::ofstream(timesFile, std::ios::trunc) << left - 1;
    return true;
}

using Handler = std::string (*)(const StandinOptions&, const pugi::xml_document&);

void Serve(const StandinOptions& options, const std::string& name, Handler handler,
           const httplib::Request& req, httplib::Response& res) {
    {
        // Stored before anything can return early, so canned and rejected requests are recorded
        // too.
        std::lock_guard lock(g_lastMutex);
        g_lastBody[name] = req.body;
    }
    const std::filesystem::path canned = options.root / "answers" / name;
    if (auto delay = ReadWhole(canned.string() + ".delay"))
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::clamp(std::atoi(delay->c_str()), 0, 30000)));
    if (auto status = ReadWhole(canned.string() + ".status");
        status && TakeTurn(canned.string() + ".times")) {
        res.status = std::atoi(status->c_str());
        if (auto after = ReadWhole(canned.string() + ".retry-after"))
            res.set_header("Retry-After", *after);
        if (auto where = ReadWhole(canned.string() + ".location"))
            res.set_header("Location", *where);
    }
    // Sent without parsing the request, with the canned status if one was set.
    if (auto xml = ReadWhole(canned.string() + ".xml")) {
        res.set_content(Utf8ToGbk(*xml), kXmlType);
        return;
    }
    // The library leaves status at -1 until it is set. A canned 200 goes on to the handler; any
    // other status is sent without a body.
    if (res.status != -1 && res.status != 200)
        return;

    std::string text = GbkToUtf8(req.body);
    pugi::xml_document request;
    // The text is already UTF-8 here, so the encoding is forced rather than detected.
    if (!request.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8)) {
        res.status = 400;
        return;
    }
    res.status = 200;
    res.set_content(handler(options, request), kXmlType);
}

}  // namespace

std::string GbkAnswer(const pugi::xml_document& doc, bool withDeclaration) {
    std::ostringstream out;
    if (withDeclaration)
        out << "<?xml version=\"1.0\" encoding=\"GBK\"?>";
    // Saved as UTF-8 without pugixml's own declaration, because the one above names GBK and the
    // whole string is converted afterwards.
    doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return Utf8ToGbk(out.str());
}

pugi::xml_node RequestInfo(const pugi::xml_document& request) {
    pugi::xml_node root = request.document_element();
    pugi::xml_node info = root.child("svccont").child("info");
    return info ? info : root;
}

void RegisterWebService(httplib::Server& server, const StandinOptions& options) {
    // The routes keep this pointer, so options must outlive the server; a baseUrl filled in after
    // registration is still seen.
    const StandinOptions* opts = &options;
    auto route = [&server, opts](const std::string& name, Handler handler) {
        server.Post("/" + name, [opts, name, handler](const httplib::Request& req, httplib::Response& res) {
            Serve(*opts, name, handler, req, res);
        });
        server.Get("/_web/last/" + name, [name](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(g_lastMutex);
            // Before the first POST to this path the body is empty. The lookup may insert an
            // entry, so it needs the lock too.
            res.set_content(g_lastBody[name], "application/octet-stream");
        });
    };
    route("mapdata", &MapDataAnswer);
    route("regist", &RegistAnswer);
    route("advice", [](const StandinOptions&, const pugi::xml_document& r) { return AdviceAnswer(r); });
    route("weather", [](const StandinOptions&, const pugi::xml_document& r) { return WeatherAnswer(r); });
}
