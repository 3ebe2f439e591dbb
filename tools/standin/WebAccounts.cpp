// The stand-in's accounts: registration ("0002"), login ("0006") and feedback. Users live
// in memory, seeded from "users.txt" in the served folder when it exists; nothing is
// written back.

#include "WebStandin.h"

#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string_view>

namespace {

// Answers account and feedback requests from maps held in memory. RegistAnswer takes g_usersMutex,
// seeds the users on its first call, then registers or logs in according to the activity code. A
// login puts the user id into g_loggedIn, and AdviceAnswer accepts feedback only for an id found
// there, so a client must log in first. Each answer starts from Envelope and leaves through
// GbkAnswer.
struct User {
    std::string userid, username, pwd, city, email, mobile;
};

std::mutex g_usersMutex;
std::map<std::string, User> g_users;  // by user name
std::set<std::string> g_loggedIn;     // user ids that logged in
bool g_seeded = false;
int g_nextId = 10001;

// The caller must hold g_usersMutex, since this fills g_users without locking.
void SeedUsers(const std::filesystem::path& root) {
    if (g_seeded)
        return;
    // Set before the file is opened, so a missing file also counts as seeded and is not looked for
    // again.
    g_seeded = true;
    std::ifstream in(root / "users.txt", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        std::string f[6];
        std::size_t start = 0;
        // Missing trailing fields stay empty and a seventh is ignored: "7|ann|pw" gives userid 7,
        // username ann, pwd pw and three empty strings.
        for (int i = 0; i < 6; ++i) {
            std::size_t bar = line.find('|', start);
            f[i] = line.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
            if (bar == std::string::npos)
                break;
            start = bar + 1;
        }
        // A line without a user name is dropped; a repeated name replaces the earlier user.
        if (!f[1].empty())
            g_users[f[1]] = User{f[0], f[1], f[2], f[3], f[4], f[5]};
    }
}

bool PlausibleEmail(std::string_view email) {
    std::size_t at = email.find('@');
    return at != std::string_view::npos && at > 0 && email.find('.', at) != std::string_view::npos &&
           email.back() != '.';
}

// Returns the root so that the caller can add "svccont" beside "response".
pugi::xml_node Envelope(pugi::xml_document& doc, const char* activity, int code) {
    pugi::xml_node root = doc.append_child("opg");
    root.append_child("activitycode").text() = activity;
    root.append_child("response").append_child("rspcode").text() = code;
    return root;
}

}  // namespace

std::string RegistAnswer(const StandinOptions& options, const pugi::xml_document& request) {
    const std::string activity = request.document_element().child_value("activitycode");
    const pugi::xml_node info = RequestInfo(request);
    const std::string name = info.child_value("username");
    const std::string pwd = info.child_value("pwd");

    std::lock_guard lock(g_usersMutex);
    SeedUsers(options.root);
    pugi::xml_document doc;
    if (activity == "0002") {
        int code = 0;
        const std::string email = info.child_value("email");
        // The first failing check decides the code. An absent email element is accepted, but one
        // that is present and empty gives 1015.
        if (name.empty() || pwd.empty())
            code = 1021;
        else if (g_users.count(name))
            code = 1009;
        else if (info.child("email") && !PlausibleEmail(email))
            code = 1015;
        pugi::xml_node root = Envelope(doc, "0002", code);
        if (code == 0) {
            // An id is used up only on success; the first new user gets 10001.
            User u{std::to_string(g_nextId++), name,  pwd,
                   info.child_value("city"),   email, info.child_value("mobile")};
            root.append_child("svccont").append_child("info").append_child("userid").text() =
                u.userid.c_str();
            // Moved last, because the answer above still reads u.userid.
            g_users[name] = std::move(u);
        }
        return GbkAnswer(doc);
    }
    if (activity == "0006") {
        auto it = g_users.find(name);
        // An unknown name and a wrong password give the same code, 1026.
        const bool ok = it != g_users.end() && it->second.pwd == pwd;
        pugi::xml_node root = Envelope(doc, "0006", ok ? 0 : 1026);
        if (ok) {
            const User& u = it->second;
            g_loggedIn.insert(u.userid);
            pugi::xml_node data = root.append_child("svccont").append_child("info");
            // Only the fields the user gave are sent, as the real service does.
            auto field = [&data](const char* tag, const std::string& value) {
                if (!value.empty())
                    data.append_child(tag).text() = value.c_str();
            };
            field("userid", u.userid);
            field("username", u.username);
            field("pwd", u.pwd);
            field("city", u.city);
            field("email", u.email);
            field("mobile", u.mobile);
        }
        return GbkAnswer(doc);
    }
    Envelope(doc, activity.c_str(), 1005);
    return GbkAnswer(doc);
}

std::string AdviceAnswer(const pugi::xml_document& request) {
    const pugi::xml_node info = RequestInfo(request);
    const std::string udid = info.child_value("udid");
    bool known;
    {
        // Held just for the lookup; the answer is built from the copied result.
        std::lock_guard lock(g_usersMutex);
        known = g_loggedIn.count(udid) > 0;
    }
    // The udid field is matched against user ids, and an empty problem text is refused with the
    // same 1005 as an unknown id.
    const bool ok = known && info.child("problem") && *info.child_value("problem");
    pugi::xml_document doc;
    Envelope(doc, "0001", ok ? 0 : 1005);
    return GbkAnswer(doc);
}
