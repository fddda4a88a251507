/*
 * Accepts each screen and voxel callback and discards it, keeping no state, so call order does not
 * matter.
 */
#include "machine/NullRender.h"

void NullRender::onNewFrame() {}
void NullRender::onRasterLine(int32_t, int32_t, const uint8_t*) {}
void NullRender::onFrameReady(int32_t, int32_t, int32_t, const uint8_t*, const uint8_t*) {}
void NullRender::onFrameEnd() {}

void NullRender::OnCharPixel(uint8_t, uint8_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
void NullRender::OnSpritePixel(int32_t, uint8_t, int32_t, bool, int32_t, int32_t) {}
// The colours pointer is never dereferenced, so null works here.
void NullRender::OnSpriteDone(int32_t, const uint8_t*) {}
void NullRender::OnFrameDone() {}
