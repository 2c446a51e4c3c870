// zavuvoz-izori, also installed as wget: downloads URLs over HTTP and HTTPS.
#include "core/files.h"
#include "netclient/download/download.h"

#include <csignal>

namespace vx::download {
namespace {

// Everything that can be found wrong before the first request.
bool prepare(job& shared) {
    const settings& options = shared.options;

    if (options.post_data) {
        shared.body.emplace(*options.post_data);
    } else if (options.post_file) {
        auto file = open_file(*options.post_file, O_RDONLY);
        if (file && is_directory(*options.post_file))
            file = std::unexpected{EISDIR};
        if (!file) {
            options.say("Cannot read '%s': %s\n", options.post_file->c_str(), strerror(file.error()));
            return false;
        }
        shared.body.emplace(std::move(*file));
    }
    if ((options.ciphers || !options.ca_certificates.empty()) && !shared.tls.prepare())
        return false;
    if (options.directory && chdir(options.directory->c_str()) < 0) {
        options.say("Change output directory: %m\n");
        return false;
    }
    return true;
}

int download_all(const settings& options) {
    const uloop_scope loop;
    job shared{options};
    if (!loop || !prepare(shared))
        return setup_failure;

    // With these, a signal ends the tool at once, also while it connects; and its parent can tell.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);

    options.say("Downloading '%s'\n", mask_url_secret(options.urls.front()).c_str());
    exit_status first_failure = success;
    for (const std::string& url : options.urls) {
        const exit_status status = transfer{shared}.run(url);
        if (first_failure == success)
            first_failure = status;
    }
    return first_failure;
}

} // namespace
} // namespace vx::download

int main(int argc, char** argv) {
    const auto options = vx::download::parse_command_line(argc, argv);
    return options ? vx::download::download_all(*options) : vx::download::setup_failure;
}
