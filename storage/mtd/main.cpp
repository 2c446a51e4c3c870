// mtd: writes, erases, verifies and dumps partitions of raw flash.

#include "core/options.h"
#include "core/spawn.h"
#include "storage/mtd/commands.h"

#include <cstdio>
#include <cstdlib>
#include <sys/reboot.h>

namespace vx::mtd {
namespace {

constexpr const char* usage_text = R"(Usage: mtd [<options> ...] <command> [<arguments> ...] <device>[:<device>...]

The device is in the format of mtdX (eg: mtd4) or its label.
mtd recognizes these commands:
        unlock                  unlock the device
        erase                   erase all data on the device
        verify <image>|-        compare the device with an image
        dump                    copy the device to standard output
        write <image>|-         write an image to the devices, one after the other
        jffs2write <file>       append a file to the jffs2 file system on the device
Following options are available:
        -q                      quiet: no progress marks; given twice, no status either
        -n                      write without erasing the blocks first
        -r                      reboot after a successful command
        -f                      write even an image of less than 4 bytes
        -e <device>             erase this device before the command
        -d <name>               directory for jffs2write (default: the root)
        -j <file>               put this file as jffs2 data at the image's end marker
        -s <number>             ignore end markers before this offset (default: 0)
        -p <number>             start writing at this offset
        -o <number>             start dumping at this offset
        -l <number>             number of bytes to dump (default: all)

Example: to write linux.trx to mtd4, labelled linux, and reboot afterwards:
         mtd -r write linux.trx linux
)";

constexpr size_t longest_name = 254; // of a file in jffs2
constexpr unsigned seconds_for_shutdown = 2;

struct command {
    std::string_view word;
    bool writes_file;
    bool takes_file;
    bool (*run)(const settings&, const operands&);
};

constexpr command commands[] = {
    {.word = "unlock", .run = unlock_command},
    {.word = "erase", .run = erase_command},
    {.word = "verify", .takes_file = true, .run = verify_command},
    {.word = "dump", .run = dump_command},
    {.word = "write", .writes_file = true, .takes_file = true, .run = write_command},
    {.word = "jffs2write", .writes_file = true, .takes_file = true, .run = jffs2write_command},
};

[[noreturn]] void usage() {
    fatal("%s", usage_text);
}

uint32_t number_from(const scanned_option& option) {
    const auto number = parse_number<uint32_t>(option.argument, any_base);
    if (!number)
        fatal("-%c: illegal numeric string\n%s", option.key, usage_text);
    return *number;
}

settings parse_options(option_scanner& scanner) {
    settings options{};
    while (const auto option = scanner.next()) {
        switch (option->key) {
        case 'q':
            options.report.be_quieter();
            break;
        case 'n':
            options.write.erase = false;
            break;
        case 'r':
            options.reboot = true;
            break;
        case 'f':
            options.force = true;
            break;
        case 'e':
            options.erase_first.push_back(option->argument);
            break;
        case 'd':
            options.jffs2_directory = option->argument;
            break;
        case 'j':
            options.jffs2_file = option->argument;
            break;
        case 's':
            options.first_marker_offset = number_from(*option);
            break;
        case 'p':
            options.write.offset = number_from(*option);
            break;
        case 'o':
            options.dump_offset = number_from(*option);
            break;
        case 'l':
            options.dump_length = number_from(*option);
            break;
        case 'c':
        case 'M':
            number_from(*option);
            break;
        case 't':
            break;
        default:
            usage();
        }
    }
    if (options.jffs2_directory.contains('/') || options.jffs2_directory.size() > longest_name)
        fatal("-d: not the name of one directory\n");
    return options;
}

void restart() {
    std::fputs("Rebooting ...\n", stderr);
    if (run_command({"/sbin/reboot"}))
        sleep(seconds_for_shutdown);
    reboot(RB_AUTOBOOT);
}

int run(int argc, char** argv) {
    option_scanner scanner{argc, argv, "frnqe:d:s:j:p:o:c:t:l:M:"};
    const settings options = parse_options(scanner);
    const auto words = scanner.operands();
    const auto* chosen = std::ranges::find_if(commands, [&](const command& candidate) {
        return words.size() == (candidate.takes_file ? 3 : 2) && words.front() == candidate.word;
    });
    if (chosen == std::end(commands))
        usage();

    sync();
    const operands given{.file = chosen->takes_file ? words[1] : "", .device = words.back()};
    const bool succeeded = (chosen->writes_file || erase_named_devices(options)) && chosen->run(options, given);
    sync();
    if (succeeded && options.reboot)
        restart();
    return succeeded ? EXIT_SUCCESS : EXIT_FAILURE;
}

} // namespace
} // namespace vx::mtd

int main(int argc, char** argv) {
    return vx::mtd::run(argc, argv);
}
