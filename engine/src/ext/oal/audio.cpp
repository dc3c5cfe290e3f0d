#include <zy/ext/oal/audio.h>

// No audio device yet: a sound holds nothing to stream or close.
void zy::Audio::update() {}
void zy::Audio::destroy() {}
