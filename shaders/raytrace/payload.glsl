// What a traced ray brings back to the ray-generation shader, which does all the shading: the
// hit shaders bind no resources of their own.
#ifndef ZY_RAYTRACE_PAYLOAD
#define ZY_RAYTRACE_PAYLOAD

struct RayPayload {
	float distance;  // along the ray; negative for a miss
	uint instance;   // the instance's custom index: its draw command's instance
	uint primitive;
	vec2 barycentrics;
};

#endif
