#pragma once
// Runs kestrel-standin for the lifetime of the object: started with the given arguments,
// its URL taken from its first line on stdout, killed in the destructor.

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

class Standin {
public:
    // Serves root; extra arguments follow "--root ROOT" (e.g. {"--fault", "rate=4096"}).
    // Throws std::runtime_error when the program does not start.
    explicit Standin(const std::filesystem::path& root, const std::vector<std::string>& extra = {});
    ~Standin();
    Standin(const Standin&) = delete;
    Standin& operator=(const Standin&) = delete;

    // A self-signed certificate for 127.0.0.1, dir/cert.pem and dir/key.pem, for "--tls":
    // one the system's CA store does not vouch for. False when openssl fails.
    static bool MakeUntrustedCertificate(const std::filesystem::path& dir);

    // "http://127.0.0.1:PORT" (https with --tls), no trailing slash.
    const std::string& URL() const { return m_url; }
    int Port() const { return m_port; }

    // GET on the stand-in (control and inspection paths such as "/_stats"); the body,
    // or an empty text when the request fails.
    std::string Get(const std::string& pathAndQuery) const;
    // A number from /_stats, such as "connections"; -1 when missing.
    long long Stat(const std::string& name) const;

private:
    pid_t m_pid = -1;
    std::string m_url;
    int m_port = 0;
};
