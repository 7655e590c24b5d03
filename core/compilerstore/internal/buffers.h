// The buffers of kCopyBuffer bytes that copies take from one pool the whole process shares, so
// that moving a large compiler allocates no buffer per file.
#pragma once

#include <memory>

namespace compilerstore {

// A buffer of the pool, or a new one.
std::unique_ptr<char[]> TakeBuffer();
// Gives a buffer back for the next copy.
void GiveBuffer(std::unique_ptr<char[]> buffer);

}  // namespace compilerstore
