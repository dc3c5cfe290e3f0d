#include <zy/engine/graph/graph.h>

// No scene-graph storage exists yet, so there is nothing to release.
void zy::graph::destroy(bool) {}
