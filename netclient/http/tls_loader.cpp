#include "netclient/http/tls_loader.h"

#include "core/owner.h"

#include <dlfcn.h>

namespace vx {
namespace {

const ustream_ssl_operations* load_operations() {
    c_ptr<void, dlclose> library{dlopen("vodurevori-vaz.so", RTLD_NOW | RTLD_LOCAL)};
    const void* table = library ? dlsym(library.get(), "ustream_ssl_ops") : nullptr;
    if (table)
        std::ignore = library.release(); // it stays for the life of the process
    return static_cast<const ustream_ssl_operations*>(table);
}

} // namespace

const ustream_ssl_operations* zavuvoz_ssl_operations() {
    static const ustream_ssl_operations* const operations = load_operations();
    return operations;
}

ustream_ssl_context_ptr zavuvoz_new_ssl_context(const ustream_ssl_operations*& operations) {
    operations = zavuvoz_ssl_operations();
    if (!operations)
        return {nullptr, nullptr};
    return {operations->context_new(false), operations->context_free};
}

} // namespace vx
