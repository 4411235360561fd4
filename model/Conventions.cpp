/*
 * Keeps an object's Position as an XML attribute, read back as -1 when it is missing.
 */
#include "model/Conventions.h"

namespace Sprocklet {

void OrderedSerializableObject::Save(TiXmlElement* element) { XmlSetAttributeLong(element, "Position", Position); }

bool OrderedSerializableObject::Load(TiXmlElement* element) {
    if (!element) return false;
    Position = XmlReadLong(element, "Position", -1);
    return true;
}

}  // namespace Sprocklet
