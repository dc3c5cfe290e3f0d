/*
 * Fills the uniform block an element is drawn with. elementBlock chooses by mode how the six eye
 * matrices are built, calling placement where the flattened transform is drawn at its rescaled
 * size, then adds uv, colour and depth.
 */
#include "block.h"

#include <zy/utils/camera/camera.h>
#include <zy/utils/math/quaternion.h>

pod::Matrix4f ext::gui::placement(const pod::Transform<float>& flat, const pod::Vector<float, 3>& scale) {
	// T x S x R written out: the rotation's rows scaled, the translation in column 3.
	auto m = zy::quaternion::matrix(flat.orientation);
	// Scaling rows applies the scale after the rotation: at scale (2, 1, 1) and a quarter turn
	// about z, the quad's y axis, now lying along x, is the one doubled.
	for (unsigned char column = 0; column < 3; ++column)
		for (unsigned char row = 0; row < 3; ++row) m[column * 4 + row] *= scale[row];
	m[12] = flat.position.x, m[13] = flat.position.y, m[14] = flat.position.z;
	return zy::matrix::multiply(m, flat.model);
}

ext::gui::ElementBlock ext::gui::elementBlock(const BlockSource& source) {
	ElementBlock block;
	const auto mode = static_cast<Mode>(source.mode);
	if (mode == Mode::model) {
		for (auto& matrix : block.matrices) matrix = source.own->model;
	} else if (mode == Mode::camera) {
		const auto model = zy::transform::model(*source.own, false);
		for (unsigned char eye = 0; eye < 6; ++eye)
			block.matrices[eye] = source.camera->getProjection(eye) * source.camera->getView(eye) * model;
	} else if (mode == Mode::projection) {
		const auto placed = placement(*source.flat, source.scale);
		for (unsigned char eye = 0; eye < 6; ++eye) block.matrices[eye] = source.camera->getProjection(eye) * placed;
	} else {
		// Any mode number without a branch above, such as 7, also lands here and is placed like
		// screen.
		const auto placed = placement(*source.flat, source.scale);
		for (auto& matrix : block.matrices) matrix = placed;
	}
	block.uv = source.uv;
	block.color = source.color;
	block.mode = 0;
	block.depth = zy::matrix::reverseInfiniteProjection ? 1.0f - source.depth : source.depth;
	return block;
}
