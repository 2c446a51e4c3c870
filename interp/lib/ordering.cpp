// sort(), min() and max().
#include "interp/lib/functions.h"
#include "interp/vm/machine.h"

namespace vx {
namespace {

int sign_of(uc_order order) {
    return order == uc_order::unordered ? 0 : std::to_underlying(order);
}

class sorter {
public:
    sorter(uc_vm& vm, const uc_value& callback) : vm_(vm), callback_(callback) {}

    int order(const uc_value& a, const uc_value& b) {
        if (!callback_.is_null())
            return ask({a, b});
        if (a.is_number() && b.is_number())
            return sign_of(uc_number::of(a).compare(uc_number::of(b)));
        if (a.is_string() && b.is_string())
            return uc_text(a).compare(uc_text(b));
        return order(ucv_to_string_value(&vm_, a), ucv_to_string_value(&vm_, b));
    }

    int order(const uc_entry& a, const uc_entry& b) {
        return callback_.is_null() ? order(a.key, b.key) : ask({a.key, b.key, a.value, b.value});
    }

    template <class T>
    static int compare(const T& a, const T& b, void* self) {
        return static_cast<sorter*>(self)->order(a, b);
    }

private:
    // After an exception, everything is equal.
    int ask(std::initializer_list<uc_value> args) {
        const auto answer = uc_vm_exception_pending(vm_) ? std::nullopt : uc_call(vm_, callback_, args);
        return answer ? sign_of(uc_number::of(*answer).compare(uc_number::from_unsigned(0))) : 0;
    }

    uc_vm& vm_;
    const uc_value& callback_;
};

uc_value extreme(const uc_args& args, uc_relation better) {
    const uc_value* best = &args[0];
    for (const uc_value& candidate : args.from(1)) {
        if (ucv_compare(better, candidate, *best))
            best = &candidate;
    }
    return *best;
}

} // namespace

uc_value lib_sort(uc_vm& vm, const uc_args& args) {
    const uc_value& container = args[0];
    if (!uc_if_container(container) || !(args[1].is_null() || args[1].is_callable()) ||
        !uc_check_mutable(vm, container))
        return {};

    sorter by(vm, args[1]);
    if (container.is_array())
        ucv_array_sort_r(container, sorter::compare<uc_value>, &by);
    else
        ucv_object_sort_r(container, sorter::compare<uc_entry>, &by);
    return container;
}

uc_value lib_min(uc_vm&, const uc_args& args) {
    return extreme(args, uc_relation::lt);
}

uc_value lib_max(uc_vm&, const uc_args& args) {
    return extreme(args, uc_relation::gt);
}

} // namespace vx
