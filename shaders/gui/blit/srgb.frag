#version 450
// The GUI layer onto a frame that encodes what is written as sRGB. Images and colours of the GUI
// are sRGB already: they are decoded here, so that the frame shows them as they were authored.
#include "gui/blit.glsl"

vec3 decodeSrgb(vec3 encoded) {
	return mix(encoded / 12.92, pow((encoded + 0.055) / 1.055, vec3(2.4)), step(vec3(0.04045), encoded));
}

void main() {
	const vec4 layer = layerColor();
	outColor = vec4(decodeSrgb(layer.rgb), layer.a);
}
