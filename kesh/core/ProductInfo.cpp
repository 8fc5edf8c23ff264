/*
 * Keeps one process-wide product record, which only the first set call fills.
 */
#include "kesh/core/ProductInfo.h"

#include <atomic>
#include <mutex>

namespace kesh
{
namespace
{
ProductInfo theProduct;
std::once_flag productSet;
} // namespace

void setProductInfo (const ProductInfo& info)
{
    std::call_once (productSet, [&info] { theProduct = info; });
    jassert (theProduct.name == info.name && theProduct.version == info.version);
}

const ProductInfo& getProductInfo() noexcept
{
    // Takes no lock, so that write must finish before other threads read.
    return theProduct;
}
} // namespace kesh
