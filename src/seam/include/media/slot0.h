// Deleting an object through slot 0 of its interface, the one way the library
// destroys timelines and clips (see QORV_DECLARE_SLOT0 in the public header).
#ifndef TAVLO_MEDIA_SLOT0_H
#define TAVLO_MEDIA_SLOT0_H

#include "qorv_tavlo.h"

namespace tavlo {

// The destroy export is one function for both interfaces, so it may be handed
// an object of the other interface; slot 0 is the same in both, which the
// sanitizer's dynamic type check cannot know.
#if defined(__GNUC__) || defined(__clang__)
#define TAVLO_NO_SANITIZE_VPTR __attribute__((no_sanitize("vptr")))
#else
#define TAVLO_NO_SANITIZE_VPTR
#endif

template <typename Interface>
TAVLO_NO_SANITIZE_VPTR void DeleteThroughSlot0(Interface* object) {
    if (object == nullptr) return;
#if QORV_HAND_MADE_SLOT0
    object->ScalarDeletingDestructor(1);
#else
    delete object;
#endif
}

}  // namespace tavlo

#endif  // TAVLO_MEDIA_SLOT0_H
