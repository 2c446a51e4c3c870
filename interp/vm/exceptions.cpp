// Raising, catching and reporting script exceptions.
#include <cinttypes>
#include <ranges>

#include "core/text.h"
#include "interp/program/source.h"
#include "interp/vm/machine.h"

namespace vx {
namespace {

// Registry key of the prototype that exception objects share.
constexpr std::string_view prototype_key = "vm.exception.proto";

// A frame without script code belongs to a native function, which has its name in the callee.
std::string_view function_name(const uc_frame& frame) {
    const uc_function* function = frame.function();
    if (!function)
        return uc_as<uc_cfunction>(frame.callee).name;
    if (!function->name.empty())
        return function->name;
    return function->arrow ? "[arrow function]" : "[anonymous function]";
}

// Script frames get a position and native ones do not; is_script_entry() tells them apart by the
// missing line.
uc_value describe_frame(uc_vm& vm, const uc_frame& frame) {
    uc_value entry = ucv_object_new(vm);
    if (const uc_function* function = frame.function()) {
        const uc_value& source = uc_program_function_source(*function);
        size_t byte = uc_program_function_srcpos(*function, frame.offset());
        const size_t line = uc_source_get_line(source, byte);
        ucv_object_add(entry, "filename", ucv_string_new(uc_as<uc_source>(source).name));
        ucv_object_add(entry, "line", ucv_uint64_new(line));
        ucv_object_add(entry, "byte", ucv_uint64_new(byte));
    }
    // The outermost frame gets no function name. The formatting functions take that as a case of
    // its own.
    if (&frame != vm.machine->frames.data())
        ucv_object_add(entry, "function", ucv_string_new(function_name(frame)));
    return entry;
}

// Prefers an excerpt of the source. Without source text it falls back to the offset of the
// instruction, and without a script frame or at offset 0 to the start of the program.
std::string describe_context(const uc_frame* frame) {
    if (!frame)
        return "At start of program";
    const uc_value& source = uc_program_function_source(*frame->function());
    if (!uc_as<uc_source>(source).text.empty())
        return uc_source_context_format(source, uc_program_function_srcpos(*frame->function(), frame->offset()), false);
    return frame->offset() ? strprintf("At instruction %zu", frame->offset()) : "At start of program";
}

// Lists the frames from the innermost outwards.
uc_value capture_stacktrace(uc_vm& vm) {
    uc_value trace = ucv_array_new(vm);
    uc_value previous;
    for (const uc_frame& frame : vm.machine->frames | std::views::reverse) {
        const uc_value entry = describe_frame(vm, frame);
        // Equal neighbours are merged, so a function that recurses from one spot a thousand times
        // leaves one entry for those calls instead of a thousand.
        if (!ucv_is_equal(entry, std::exchange(previous, entry)))
            ucv_array_push(trace, entry);
    }
    // The excerpt is stored in the first entry, where format_context() looks for it, even if that
    // entry is a native function.
    ucv_object_add(ucv_array_get(trace, 0), "context", ucv_string_new(describe_context(vm.machine->script_frame())));
    return trace;
}

// Lets an exception object print as its bare message, since the printer calls a tostring method
// found in the prototype.
uc_value exception_tostring(uc_vm&, const uc_args& args) {
    const uc_value& message = ucv_object_get(args.self(), "message");
    return message.is_null() ? ucv_string_new("Exception") : message;
}

uc_value make_exception_object(uc_vm& vm, const uc_exception& exception) {
    // Created with the first exception object and reused from the registry afterwards.
    if (!uc_vm_registry_exists(vm, prototype_key)) {
        const uc_value prototype = ucv_object_new(vm);
        ucv_object_add(prototype, "tostring", ucv_cfunction_new("tostring", exception_tostring));
        uc_vm_registry_set(vm, prototype_key, prototype);
    }

    uc_value object = ucv_object_new(vm);
    ucv_object_add(object, "type", ucv_string_new(uc_exception_type_name(exception.type)));
    ucv_object_add(object, "message", ucv_string_new(exception.message));
    ucv_object_add(object, "stacktrace", exception.stacktrace);
    ucv_prototype_set(object, uc_vm_registry_get(vm, prototype_key));
    return object;
}

const uc_exception_range* find_handler(const uc_frame& frame) {
    // The instruction pointer is already past the start of the instruction that failed.
    const size_t offset = frame.offset();
    // The first match wins, so for nested try blocks the inner range has to come before the outer
    // one.
    for (const uc_exception_range& range : frame.function()->chunk.exception_ranges) {
        // Hence start is excluded and end included. In a range from 10 to 20, a failing
        // instruction at 10 has an offset above 10 and is covered; one that begins at 20 has an
        // offset above 20 and is not.
        if (range.start < offset && offset <= range.end)
            return &range;
    }
    return nullptr;
}

std::string_view text_at(const uc_value& entry, std::string_view key) {
    return ucv_string_get(ucv_object_get(entry, key));
}

int64_t number_at(const uc_value& entry, std::string_view key) {
    return ucv_int64_get(ucv_object_get(entry, key));
}

bool is_script_entry(const uc_value& entry) {
    return !ucv_object_get(entry, "line").is_null();
}

// An exception thrown by the script shows its message alone, others are prefixed, as in "Type
// error: left-hand side is not a function".
std::string format_headline(const uc_exception& exception) {
    if (exception.type == uc_exception_type::user)
        return exception.message + '\n';
    return concat(uc_exception_type_name(exception.type), ": ", exception.message, '\n');
}

std::string format_location(const uc_value& entry) {
    const std::string_view function = text_at(entry, "function");
    const std::string_view file = text_at(entry, "filename");

    std::string text = "In ";
    if (!function.empty())
        text += concat(function, "(), ");
    if (!file.empty() && file != "[stdin]")
        text += concat(function.empty() ? "" : "file ", file, ", ");
    append_printf(text, "line %" PRId64 ", byte %" PRId64 ":\n", number_at(entry, "line"), number_at(entry, "byte"));
    return text;
}

// Gives "called from function add (a.uc:3:5)", with [C] in place of the position for a native
// function.
std::string format_caller(const uc_value& entry) {
    const std::string_view function = text_at(entry, "function");
    const std::string place =
        concat(text_at(entry, "filename"),
               strprintf(":%" PRId64 ":%" PRId64, number_at(entry, "line"), number_at(entry, "byte")));
    return concat("  called from ", function.empty() ? "anonymous function" : concat("function ", function), " (",
                  is_script_entry(entry) ? place : "[C]", ")\n");
}

std::string format_context(const uc_exception& exception) {
    return concat(text_at(ucv_array_get(exception.stacktrace, 0), "context"), "\n\n");
}

} // namespace

const char* uc_exception_type_name(uc_exception_type type) {
    // Indexed by the type, so the order must match uc_exception_type. A user exception is called
    // "Error".
    static constexpr std::array names{"None",  "Syntax error", "Runtime error", "Type error", "Reference error",
                                      "Error", "Exit"};
    return names[std::to_underlying(type)];
}

uc_value uc_raise(uc_vm& vm, uc_exception_type type, std::string message) {
    // The trace is taken here, while the frames that led to the failure are still in place.
    vm.exception = {type, std::move(message), capture_stacktrace(vm)};
    return {};
}

uc_value uc_vm_raise_exception(uc_vm& vm, uc_exception_type type, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string message = vstrprintf(format, arguments);
    va_end(arguments);
    return uc_raise(vm, type, std::move(message));
}

// Returns false with an exception pending, in which case the caller should leave the container
// alone and return.
bool uc_check_mutable(uc_vm& vm, const uc_value& container) {
    if (ucv_is_immutable(container))
        uc_vm_raise_exception(vm, uc_exception_type::type, "%s value is immutable", ucv_typename(container));
    return !ucv_is_immutable(container);
}

void uc_vm_exception_clear(uc_vm& vm) {
    vm.exception = {};
}

uc_value uc_vm_exception_object(uc_vm& vm) {
    return make_exception_object(vm, vm.exception);
}

// Drops frames until one has a handler, and returns true when script code can go on there. Frames
// up to frame_count belong to an outer run and are not touched; when they are reached, the
// exception is pending again and the result is false.
bool uc_unwind(uc_vm& vm, size_t frame_count) {
    uc_machine& machine = *vm.machine;
    // Set aside, since freeing the values of a frame can run native code that calls into the VM.
    uc_exception exception = std::exchange(vm.exception, {});

    for (; machine.frames.size() > frame_count; machine.pop_frame()) {
        uc_frame& frame = machine.frames.back();
        // An exit cannot be caught, so no handler is looked up for it.
        const uc_exception_range* range = exception.type == uc_exception_type::exit ? nullptr : find_handler(frame);
        if (!range)
            continue;

        const byte_vector& code = frame.function()->chunk.code;
        // A target outside the code replaces the exception by a runtime error, and the search goes
        // on in the next outer frame, as `continue` still pops this one.
        if (range->target >= code.size()) {
            exception = {uc_exception_type::runtime, "jump target out of range", capture_stacktrace(vm)};
            continue;
        }
        // range->slot is the stack height that the catch block expects. Whatever lies above is
        // dropped, the exception object takes that slot, and execution continues at the target.
        machine.cut_stack(frame.base + range->slot);
        machine.stack.top = frame.base + range->slot;
        machine.stack.push(make_exception_object(vm, exception));
        frame.ip = code.data() + range->target;
        return true;
    }
    vm.exception = std::move(exception);
    return false;
}

// The chain starts where the excerpt does: at the innermost script function.
std::string uc_exception_format(const uc_exception& exception) {
    std::string report = format_headline(exception);
    bool started = false;
    // Native entries ahead of the first script entry are skipped. That entry gives the location
    // line, and those after it, native ones included, become the callers.
    for (const uc_value& entry : ucv_array_items(exception.stacktrace)) {
        if (started)
            report += format_caller(entry);
        else if ((started = is_script_entry(entry)))
            report += format_location(entry);
    }
    return report + format_context(exception);
}

// Prints headline and excerpt without the chain of callers; uc_exception_format() has that too.
void uc_default_exception_handler(uc_vm&, const uc_exception& exception) {
    std::fputs((format_headline(exception) + format_context(exception)).c_str(), stderr);
}

void uc_vm_exception_report(uc_vm& vm) {
    if (!uc_vm_exception_pending(vm) || vm.exception.type == uc_exception_type::exit)
        return;
    // The handler may call script code, which clears the VM's exception.
    if (const uc_exception exception = vm.exception; vm.machine->exception_handler)
        vm.machine->exception_handler(vm, exception);
    // Also removes an exception that the handler itself left behind.
    uc_vm_exception_clear(vm);
}

uc_exception_handler uc_vm_exception_handler_get(uc_vm& vm) {
    return vm.machine->exception_handler;
}

void uc_vm_exception_handler_set(uc_vm& vm, uc_exception_handler handler) {
    vm.machine->exception_handler = handler;
}

} // namespace vx
