#include "screen/screen_buffer.h"

namespace mirvo {

ScreenPosition screenCursor;

}  // namespace mirvo
