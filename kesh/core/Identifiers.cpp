#include "kesh/core/Identifiers.h"

namespace kesh
{
// Built before the identifiers: the order of definitions in this file is the order of
// construction at load time.
juce::Random sharedRandom;

namespace ids
{
#define KESH_DEFINE_IDENTIFIER(name) const juce::Identifier name { #name };
KESH_IDENTIFIER_LIST (KESH_DEFINE_IDENTIFIER)
#undef KESH_DEFINE_IDENTIFIER

namespace
{
#define KESH_IDENTIFIER_ADDRESS(name) &name,
const juce::Identifier* const vocabulary[] = { KESH_IDENTIFIER_LIST (KESH_IDENTIFIER_ADDRESS) };
#undef KESH_IDENTIFIER_ADDRESS
} // namespace

const juce::Identifier* const* allIdentifiers() noexcept { return vocabulary; }
std::size_t numIdentifiers() noexcept { return std::size (vocabulary); }
} // namespace ids
} // namespace kesh
