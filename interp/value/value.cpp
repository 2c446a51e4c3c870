// The birth and death of heap values.
#include "interp/value.h"

#include <array>

#include "interp/program/program.h"
#include "interp/program/source.h"
#include "interp/value/object.h"
#include "interp/vm/machine.h"

namespace vx {
namespace {

// Nodes that lost their last reference while another was being freed. Queueing them keeps a long chain from
// becoming a deep recursion.
struct graveyard {
    // Linked through the next field of the nodes.
    uc_node* waiting = nullptr;
    // Set while a bury() further up the stack is emptying the queue.
    bool busy = false;
};

[[gnu::tls_model("initial-exec")]] constinit thread_local graveyard dead_nodes;

template <class T>
void destroy_as(uc_heap* heap) {
    std::destroy_at(static_cast<T*>(heap));
}

// Runs the destructor of the actual type, then frees the whole block with whatever trails the
// object. Types in the default case, such as strings, get no destructor call, so a new type that
// owns something needs its own case.
void destroy(uc_heap* heap) {
    switch (heap->type()) {
    case uc_type::array:
        destroy_as<uc_array>(heap);
        break;
    case uc_type::object:
        destroy_as<uc_object>(heap);
        break;
    case uc_type::regexp:
        destroy_as<uc_regexp>(heap);
        break;
    case uc_type::cfunction:
        destroy_as<uc_cfunction>(heap);
        break;
    case uc_type::closure:
        destroy_as<uc_closure>(heap);
        break;
    case uc_type::upvalue:
        destroy_as<uc_upvalue>(heap);
        break;
    case uc_type::resource:
        destroy_as<uc_resource>(heap);
        break;
    case uc_type::program:
        destroy_as<uc_program>(heap);
        break;
    case uc_type::source:
        destroy_as<uc_source>(heap);
        break;
    default:
        break;
    }
    std::free(heap);
}

// Freeing the head of a chain a, b, c destroys a, which drops b. The nested bury() finds busy set
// and just queues b, and the outer loop takes it from there, so the depth stays the same for a
// chain of any length.
void bury(uc_node* node) {
    // Must come first, because the next line reuses the link.
    if (node->tracked())
        node->unlink();
    node->next = std::exchange(dead_nodes.waiting, node);
    if (std::exchange(dead_nodes.busy, true))
        return;

    // The node leaves the queue before destroy() runs, which may put more nodes at the front.
    while (dead_nodes.waiting)
        destroy(std::exchange(dead_nodes.waiting, dead_nodes.waiting->next));
    dead_nodes.busy = false;
}

} // namespace

// Does not return, so callers go on without checking for failure.
void uc_out_of_memory() {
    std::fputs("Out of memory\n", stderr);
    std::abort();
}

void ucv_free(uc_heap* heap) {
    // The queue needs the link that nodes have; other values are destroyed at once.
    if (uc_is_node(heap->type()))
        bury(static_cast<uc_node*>(heap));
    else
        destroy(heap);
}

const char* ucv_typename(const uc_value& value) {
    // Indexed by type, so the order must match uc_type.
    static constexpr std::array names = {"null",   "integer",   "boolean", "string",  "double",   "array",   "object",
                                         "regexp", "cfunction", "closure", "upvalue", "resource", "program", "source"};
    return names[std::to_underlying(value.type())];
}

uc_value ucv_cfunction_new(std::string_view name, uc_cfn_ptr function) {
    return uc_make<uc_cfunction>(name, function);
}

// function is a bare pointer into the program, which the shared reference keeps alive. The
// upvalues lie behind the object, so the allocation must have room for them, as in
// ucv_closure_new().
uc_closure::uc_closure(const uc_function& code, bool is_arrow)
    : uc_node(tag), function(&code), program(uc_value::share(code.program)), upvalue_count(code.upvalue_count),
      arrow(is_arrow) {
    std::ranges::uninitialized_default_construct(upvalues());
}

uc_value ucv_closure_new(uc_vm& vm, const uc_function& function, bool arrow) {
    auto* closure = uc_heap_new<uc_closure>(function.upvalue_count * sizeof(uc_value), function, arrow);
    return vm.machine->track(uc_value::adopt(closure));
}

uc_value ucv_upvalref_new(uc_vm& vm, uc_value* slot) {
    return vm.machine->track(uc_make<uc_upvalue>(slot));
}

// On failure the result is the message of the regex library, cut to the buffer if necessary.
std::expected<uc_value, std::string> ucv_regexp_new(std::string_view source, bool icase, bool newline, bool global) {
    auto pattern = std::make_shared<uc_pattern>();
    pattern->icase = icase;
    pattern->newline = newline;
    pattern->global = global;
    pattern->source = source;

    // A NUL would silently end the pattern early.
    const int flags = REG_EXTENDED | (icase ? REG_ICASE : 0) | (newline ? REG_NEWLINE : 0);
    const int error = source.contains('\0') ? REG_BADPAT : regcomp(&pattern->regex, pattern->source.c_str(), flags);
    if (error) {
        char message[128];
        regerror(error, &pattern->regex, message, sizeof message);
        return std::unexpected(message);
    }
    // Set after regcomp succeeded, so a rejected pattern does not pass for compiled.
    pattern->compiled = true;
    return uc_make<uc_regexp>(std::move(pattern));
}

// Anything but a regexp matches nothing. No match positions are requested, and text must end in a
// NUL.
bool ucv_regexp_matches(const uc_value& regexp, const char* text) {
    return regexp.is_regexp() && regexec(&uc_as<uc_regexp>(regexp).pattern->regex, text, 0, nullptr, 0) == 0;
}

} // namespace vx
