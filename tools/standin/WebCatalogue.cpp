// The stand-in's map data query, answered from "catalogue.txt" in the served folder.
//
// catalogue.txt (UTF-8; "#" starts a comment line; blanks around values are ignored):
//   version = V13.2.1102.0030   data version of the catalogue (required)
//   engine  = 5.0.1, 5.0.2      engine versions it serves; missing or "*": every one.
//                               Another version is answered with result code 1101.
//   rspcode = 0                 result code to answer with (1001, 5, ...); any non-zero
//                               code is sent without a catalogue
//   [required]                  packages every phone needs
//   [optional]                  packages the user may choose
//   item = NAME | TYPE | ADCODE | SUBURL [| UNZIP_SIZE]
//   city = NAME | TYPE | ADCODE | SUBURL [| UNZIP_SIZE]     a city of the item above
// SUBURL is the package's path below the served folder ("/" separators); its size is
// the file's size (0 when missing); UNZIP_SIZE defaults to that size. The base URL
// points at the stand-in's own package server.

#include "WebStandin.h"

#include "core/StrUtil.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace {

struct Package {
    std::string name, type, adcode, suburl, unzipSize;
    std::vector<Package> cities;
};

struct Catalogue {
    std::string version;
    std::vector<std::string> engines;
    std::string rspcode = "0";
    std::vector<Package> required, optional;
};

std::string Trim(std::string_view s) { return std::string(kestrel::Str::Trim(s)); }

std::vector<std::string> Split(std::string_view s, char sep) {
    std::vector<std::string> parts;
    for (;;) {
        std::size_t p = s.find(sep);
        parts.push_back(Trim(s.substr(0, p)));
        if (p == std::string_view::npos)
            return parts;
        s.remove_prefix(p + 1);
    }
}

Catalogue ReadCatalogue(const std::filesystem::path& file) {
    Catalogue cat;
    std::ifstream in(file, std::ios::binary);
    std::vector<Package>* list = nullptr;
    std::string line;
    while (std::getline(in, line)) {
        std::string t = Trim(line);
        if (t.empty() || t[0] == '#')
            continue;
        if (t == "[required]") {
            list = &cat.required;
            continue;
        }
        if (t == "[optional]") {
            list = &cat.optional;
            continue;
        }
        std::size_t eq = t.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = Trim(std::string_view(t).substr(0, eq));
        std::string value = Trim(std::string_view(t).substr(eq + 1));
        if (key == "version")
            cat.version = value;
        else if (key == "rspcode")
            cat.rspcode = value;
        else if (key == "engine") {
            for (std::string& v : Split(value, ','))
                if (!v.empty())
                    cat.engines.push_back(v);
        } else if ((key == "item" || key == "city") && list) {
            std::vector<std::string> f = Split(value, '|');
            f.resize(5);
            Package p{f[0], f[1], f[2], f[3], f[4], {}};
            if (key == "item")
                list->push_back(std::move(p));
            else if (!list->empty())
                list->back().cities.push_back(std::move(p));
        }
    }
    return cat;
}

// A package path that stays below the served folder, else nothing.
std::uintmax_t PackageSize(const std::filesystem::path& root, const std::string& suburl) {
    std::filesystem::path rel = std::filesystem::path(suburl).relative_path();
    for (const auto& part : rel)
        if (part == "..")
            return 0;
    std::error_code ec;
    std::uintmax_t size = std::filesystem::file_size(root / rel, ec);
    return ec ? 0 : size;
}

void AddPackage(pugi::xml_node list, const char* tag, const Package& p, const std::filesystem::path& root) {
    pugi::xml_node node = list.append_child(tag);
    node.append_attribute("name") = p.name.c_str();
    if (!p.type.empty())
        node.append_attribute("type") = p.type.c_str();
    const std::string size = std::to_string(PackageSize(root, p.suburl));
    node.append_child("adcode").text() = p.adcode.c_str();
    node.append_child("suburl").text() = p.suburl.c_str();
    node.append_child("size").text() = size.c_str();
    node.append_child("unzip_size").text() = (p.unzipSize.empty() ? size : p.unzipSize).c_str();
    for (const Package& city : p.cities)
        AddPackage(node, "city", city, root);
}

}  // namespace

std::string MapDataAnswer(const StandinOptions& options, const pugi::xml_document& request) {
    const Catalogue cat = ReadCatalogue(options.root / "catalogue.txt");
    const std::string engine = RequestInfo(request).child_value("engine_version");

    std::string code = cat.rspcode;
    if (code == "0" && !cat.engines.empty() && cat.engines[0] != "*") {
        bool known = false;
        for (const std::string& e : cat.engines)
            known = known || e == engine;
        if (!known)
            code = "1101";
    }

    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("opg");
    root.append_child("activitycode").text() = "0001";
    root.append_child("rspcode").text() = code.c_str();
    if (code != "0")
        return GbkAnswer(doc);

    pugi::xml_node info = root.append_child("info");
    info.append_child("version_data").text() = cat.version.c_str();
    info.append_child("baseurl").text() = (options.baseUrl + "/").c_str();
    pugi::xml_node required = info.append_child("required");
    for (const Package& p : cat.required)
        AddPackage(required, "item", p, options.root);
    pugi::xml_node optional = info.append_child("optional");
    for (const Package& p : cat.optional)
        AddPackage(optional, "item", p, options.root);
    return GbkAnswer(doc);
}
