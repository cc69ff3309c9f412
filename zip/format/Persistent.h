// The small object base the engine's records and lists share: a polymorphic
// root that lists can own, and the assign / assign-to pair through which a
// record copies another of its own class (and refuses any other class).
#pragma once

#include <string>

namespace kelvane::zip {

class TObject {
  public:
    TObject() = default;
    TObject(const TObject&) = delete;  // records are copied with Assign, never sliced
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;

    virtual const char* ClassName() const { return "TObject"; }
};

class TPersistent : public TObject {
  public:
    // Copies `source` into this object; a class that cannot take it raises
    // EZipError "Cannot assign a <source class> to a <this class>".
    virtual void Assign(const TPersistent& source);
    const char* ClassName() const override { return "TPersistent"; }

  protected:
    // Copies this object into `dest`; the base refuses.
    virtual void AssignTo(TPersistent& dest) const;
    [[noreturn]] void AssignError(const TPersistent* source) const;
};

}  // namespace kelvane::zip
