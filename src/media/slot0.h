// Deleting an object through slot 0 of its interface, the one way the library
// destroys timelines and clips (see QORV_DECLARE_SLOT0 in the public header).
#ifndef TAVLO_MEDIA_SLOT0_H
#define TAVLO_MEDIA_SLOT0_H

#include "qorv_tavlo.h"

namespace tavlo {

template <typename Interface>
void DeleteThroughSlot0(Interface* object) {
    if (object == nullptr) return;
#if QORV_HAND_MADE_SLOT0
    object->ScalarDeletingDestructor(1);
#else
    delete object;
#endif
}

}  // namespace tavlo

#endif  // TAVLO_MEDIA_SLOT0_H
