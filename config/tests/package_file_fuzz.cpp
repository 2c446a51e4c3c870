// Whatever is read leniently from a package file must be exported as text that reads back strictly, unchanged.
#include "config/syntax.h"
#include "config/uci.h"

#include <cstdlib>

static std::optional<std::string> reread(std::string_view text, bool strict) {
    vx::uci_session session;
    session.flags.strict = strict;
    vx::uci_tokenizer input(text);
    if (!uci_import(session, input))
        return std::nullopt;
    std::string out;
    uci_export(session, out, nullptr, true);
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto exported = reread("package p\n" + std::string(data, data + size), false);
    if (exported && reread(*exported, true) != exported)
        std::abort();
    return 0;
}
