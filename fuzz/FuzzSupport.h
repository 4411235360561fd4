// What every fuzz target shares: a check that the walk the XML entry makes
// before parsing never measures less than the parser builds, with the
// parser's input ending right before a page that cannot be read.
//
// The targets run one input at a time on one thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvfuzz {

// Parses the bytes with TinyXML directly (no limits: inputs are small) from a
// copy that ends in exactly the padding the checked entry adds, followed by
// an unreadable page, and aborts when the tree is deeper, or has an element
// with more attributes, than XmlMeasure said.
void CheckXmlWalk(const uint8_t* data, size_t size);

}  // namespace kvfuzz
