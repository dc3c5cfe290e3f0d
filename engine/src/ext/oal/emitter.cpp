#include <zy/ext/oal/emitter.h>

// No audio device yet: emitters hold no sounds.
void zy::SoundEmitter::update() {}
void zy::SoundEmitter::cleanup(bool) {}
void zy::MappedSoundEmitter::update() {}
void zy::MappedSoundEmitter::cleanup(bool) {}
