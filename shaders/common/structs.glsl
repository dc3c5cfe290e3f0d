// The scene graph's GPU records, byte for byte as the engine stores them in its storage
// buffers (std430). 64-bit addresses are read as two 32-bit words (low, high), so the
// shaders that only carry them along need no 64-bit integer support.
#ifndef ZY_COMMON_STRUCTS
#define ZY_COMMON_STRUCTS

// An indexed indirect draw (its first five words), then the engine's own words.
struct DrawCommand {
	uint indices;
	uint instances;
	uint indexID;
	int vertexID;
	uint instanceID;
	uint auxID;
	uint materialID;
	uint vertices;
};

struct Bounds {
	vec3 min;
	uint reserved0;
	vec3 max;
	uint reserved1;
};

struct Instance {
	mat4 model;
	mat4 previous; // model of the previous update
	vec4 color;
	uint materialID;
	uint primitiveID;
	uint meshID;
	uint objectID;
	int jointID;
	int lightmapID;
	uint reserved;
	uint auxID;
	Bounds bounds;
};

// Buffer addresses of an instance's mesh; 0 where it has none.
struct Addresses {
	uvec2 vertex;
	uvec2 index;
	uvec2 indirect;
	uint drawID;
	uint vertexLayout; // 0: unreadable; bit 0, interleaved st (bits 1-6, 0: none), 16-bit indices (bit 7), then stride, position and uv offsets in words (bits 8, 16, 24)
	uvec2 position;
	uvec2 uv;
	uvec2 color;
	uvec2 st;
	uvec2 normal;
	uvec2 tangent;
	uvec2 joints;
	uvec2 weights;
	uvec2 id;
	uvec2 reserved1;
};

struct Material {
	vec4 base;
	vec4 emissive;
	float fMetallic;
	float fRoughness;
	float fOcclusion;
	float fAlphaCutoff;
	int iAlbedo; // texture indices, -1 = none
	int iNormal;
	int iEmissive;
	int iOcclusion;
	int iMetallicRoughness;
	int reserved0;
	int reserved1;
	int modeAlpha; // 0 opaque, 1 blend, 2 mask
};

struct Texture {
	int index;
	int samplerIndex;
	int remap;
	float blend;
	vec4 lerp; // the part of the image used: minimum (x, y), maximum (z, w)
};

struct Light {
	mat4 view;
	mat4 projection;
	vec3 position;
	float range;
	vec3 color;
	float intensity;
	int type; // 1 point, 2 spot; negative for a dynamic light
	int mapType;
	int mapIndex;
	float bias;
};

// What the geometry pass writes into the "id" attachment per pixel: the instance drawn and
// the triangle within its draw, each plus one, so that 0 means nothing was drawn there.
uint idInstance(uvec2 id) { return id.x - 1u; }
bool idCovered(uvec2 id) { return id.x != 0u; }

#endif
