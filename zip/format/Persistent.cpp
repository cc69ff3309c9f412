/*
 * Assign hands the copy to the source's AssignTo, whose base form refuses it, so a class copies
 * only by overriding these.
 */
#include "zip/format/Persistent.h"

#include "zip/ZipErrors.h"

namespace kelvane::zip {

void TPersistent::Assign(const TPersistent& source) {
    source.AssignTo(*this);
}

void TPersistent::AssignTo(TPersistent& dest) const {
    dest.AssignError(this);
}

void TPersistent::AssignError(const TPersistent* source) const {
    throw EZipError(std::string("Cannot assign a ") + (source ? source->ClassName() : "nil") +
                    " to a " + ClassName());
}

}  // namespace kelvane::zip
