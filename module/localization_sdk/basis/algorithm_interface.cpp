/*
 * Passes type and registry to the base constructor, and the sender of a running call to
 * sender_type(), through thread-local variables. Contexts and guards save the previous value and
 * restore it when destroyed, so they may nest but must end in reverse order on their own thread.
 */
#include "basis/algorithm_interface.h"

namespace sdk {

namespace {
thread_local AlgorithmInterface::construction_context* t_context = nullptr;
thread_local int t_sender = -1;
}  // namespace

AlgorithmInterface::construction_context::construction_context(int t, interface_manager* r)
    : type(t), registry(r), outer(t_context) {
    t_context = this;
}

AlgorithmInterface::construction_context::~construction_context() { t_context = outer; }

AlgorithmInterface::AlgorithmInterface()
    : type_(t_context ? t_context->type : -1), registry_(t_context ? t_context->registry : nullptr) {}

AlgorithmInterface::~AlgorithmInterface() = default;

int AlgorithmInterface::sender_type() { return t_sender; }

AlgorithmInterface::sender_guard::sender_guard(int type) : previous(t_sender) { t_sender = type; }

AlgorithmInterface::sender_guard::~sender_guard() { t_sender = previous; }

}  // namespace sdk
