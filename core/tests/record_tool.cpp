// Turns the JSON on standard input into records, and writes their bytes ("bytes") or prints them again ("json").
#include "core/blobmsg_json.h"
#include "core/files.h"

int main(int argc, char** argv) {
    vx::blob_buf buf;
    if (argc != 2 || !vx::blobmsg_add_json_from_file(buf, "/dev/stdin"))
        return 1;
    if (std::string_view{argv[1]} == "bytes")
        return vx::write_all(STDOUT_FILENO, buf.bytes()) ? 0 : 1;
    return vx::write_all(STDOUT_FILENO, vx::blobmsg_format_json(buf.head(), true, 0).value_or("")) ? 0 : 1;
}
