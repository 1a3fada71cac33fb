#pragma once

#include <cstdint>
#include <initializer_list>
#include <type_traits>

namespace vistrel {

// A set of the values of a small enumeration, one bit per value with the
// first value in the lowest bit, so a set's bits match the stored masks.
template<typename Enum>
class EnumSet {
    static_assert(std::is_enum_v<Enum>, "EnumSet holds values of an enumeration");

public:
    constexpr EnumSet() = default;
    constexpr EnumSet(std::initializer_list<Enum> values)
    {
        for (Enum value : values)
            m_bits |= bit(value);
    }

    static constexpr EnumSet fromBits(uint32_t bits)
    {
        EnumSet set;
        set.m_bits = bits;
        return set;
    }

    constexpr bool contains(Enum value) const { return (m_bits & bit(value)) != 0; }
    constexpr bool isEmpty() const { return m_bits == 0; }
    constexpr uint32_t bits() const { return m_bits; }

    constexpr EnumSet& insert(Enum value)
    {
        m_bits |= bit(value);
        return *this;
    }
    constexpr EnumSet& remove(Enum value)
    {
        m_bits &= ~bit(value);
        return *this;
    }

    friend constexpr bool operator==(EnumSet, EnumSet) = default;

private:
    static constexpr uint32_t bit(Enum value) { return 1u << static_cast<uint32_t>(value); }

    uint32_t m_bits { 0 };
};

}
