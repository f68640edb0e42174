#pragma once
// VosVariant: a shared, immutable, type-tagged copy of one value whose type is fixed only at run time.
//
// Carries parsed configuration records (common::ConfigReader), the named parameters of a task, map
// layers on the bus and codec values. A reader gets the value back only as exactly the stored type;
// nothing is converted (an int is not a long, a derived record is not its base).
//
// Copies of a VosVariant share one holder (one atomic reference count, never a copy of the value);
// assigning a new value makes a new holder, so variants that shared the old one keep the old value.
//
// The type test is the platform's std::type_info equality: the same type-information record, or equal
// mangled names unless the name marks a library-local type ('*'). A value stored by one module library
// is therefore found by another library of the same process that asks for the same type.
//
// Threading: variants that share a holder may be copied, assigned and destroyed on different threads;
// the held value is never modified, so concurrent GetData/Data need no lock. One VosVariant object is
// not guarded: concurrent assignment to and reading of the same object need the owner's lock.

#include <cstdlib>
#include <memory>
#include <type_traits>
#include <typeinfo>

// Abstract base of every holder; the identity of the held type is all it tells.
class VosContainer {
public:
    virtual ~VosContainer() = default;
    virtual std::type_info const& type() const = 0;
};

// The holder of one value of type T, held by value and never changed after construction.
template <typename T>
class VosVariantContainer final : public VosContainer {
public:
    explicit VosVariantContainer(T const& value) : value_(value) {}
    ~VosVariantContainer() override = default;

    std::type_info const& type() const override { return typeid(T); }
    T const& value() const { return value_; }

private:
    T value_;
};

class VosVariant {
    template <typename T>
    using EnableIfValue = std::enable_if_t<!std::is_same_v<std::decay_t<T>, VosVariant>>;

public:
    // An empty variant: GetData gives false for every type.
    VosVariant() = default;

    // Holds a copy of value; T is the value's type without const and reference.
    template <typename T, typename = EnableIfValue<T>>
    VosVariant(T const& value)  // NOLINT: implicit on purpose, a value converts to its variant
        : holder_(std::make_shared<VosVariantContainer<std::decay_t<T>>>(value)) {}

    // Copies share the holder; moving leaves the source empty.
    VosVariant(VosVariant const&) = default;
    VosVariant(VosVariant&&) noexcept = default;
    VosVariant& operator=(VosVariant const&) = default;
    VosVariant& operator=(VosVariant&&) noexcept = default;
    ~VosVariant() = default;

    // Makes a new holder with a copy of value and drops this variant's reference to its old holder.
    // If the allocation or the copy throws, this variant keeps its old holder.
    template <typename T, typename = EnableIfValue<T>>
    VosVariant& operator=(T const& value) {
        holder_ = std::make_shared<VosVariantContainer<std::decay_t<T>>>(value);
        return *this;
    }

    // Copy-assigns the held value to out and returns true when the variant holds exactly a T;
    // returns false and leaves out unchanged when it is empty or holds another type.
    template <typename T>
    bool GetData(T& out) const {
        if (!IsType<T>()) {
            return false;
        }
        out = static_cast<VosVariantContainer<T> const&>(*holder_).value();
        return true;
    }

    // A copy of the held value. Aborts the process when the variant is empty or holds another type:
    // callers that cannot be sure of the type use GetData.
    template <typename T>
    T Data() const {
        if (!IsType<T>()) {
            std::abort();
        }
        return static_cast<VosVariantContainer<T> const&>(*holder_).value();
    }

    // True when the variant holds exactly a T (false when empty).
    template <typename T>
    bool IsType() const {
        return holder_ != nullptr && holder_->type() == typeid(T);
    }

    // True when the variant holds no value.
    bool IsEmpty() const { return holder_ == nullptr; }

private:
    std::shared_ptr<VosContainer> holder_;
};
