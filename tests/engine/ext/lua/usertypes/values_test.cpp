/*
 * Pins down the value types that scripts compute with, by running short Lua snippets, each paired
 * with the text its result or error has to show. Vectors, quaternions and matrices compare by
 * their numbers, while transforms compare by identity. Transforms, cameras and physics values hand
 * out views into their own storage, so a write through a view reaches the owner. The snippets of a
 * test share one Lua state: locals end with their snippet and globals carry over, which the last
 * test uses to let the collector run between making a value and reading it.
 */
#include <gmock/gmock.h>

#include <zy/engine/object/entity.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/reactphysics/reactphysics.h>
#include <zy/utils/camera/camera.h>
#include <zy/utils/time/frame_clock.h>

#include "../fixture.h"

namespace {
	// The value script types over a started state.
	class ScriptTypesValues : public zy::test::LuaFixture {
	protected:
		void SetUp() override {
			LuaFixture::SetUp();
			// Comes after the base class's own SetUp and before the test body, so the first
			// snippet already finds the types.
			ext::lua::initialize();
		}
	};
}

// Operators work component by component, and a number may stand only on the right: v * 2 works, 2
// * v is an error. An index past the end reads the last component, so v(7) and v(-1) on (1, 2, 3)
// both give 3. magnitude is the squared length and norm the length: (3, 4, 0) gives 25 and 5.
// Normalizing a zero vector gives zero back instead of dividing by its length.
TEST_F(ScriptTypesValues, VectorsConstructComputeAndCompare) {
	// lerp holds its factor between 0 and 1, so 1.5 ends at b and -1 at a. The last argument of
	// signedAngle is the axis that decides the sign: x to y is a quarter turn, positive about +z
	// and negative about -z. Reading an unknown member gives nil, but assigning one is an error.
	// Comparing with a number is false without an error, since Lua asks __eq only when both sides
	// are userdata or both are tables.
	check({
		{"return Vector3f()", "Vector(0, 0, 0)"},
		{"return Vector3f(Vector3f(1, 2, 3))", "Vector(1, 2, 3)"},
		{"return Vector3f.new", "nil"},
		{"return Vector3f(1, 2)", "error: sol: no matching function call"},
		{"return Vector3f('1', '2', '3')", "error: sol: no matching function call"},
		{"local v = Vector3f(1, 2, 3) return v:v(0) .. ' ' .. v:v(2) .. ' ' .. v:v(7) .. ' ' .. v:v(-1)", "1 3 3 3"},
		{"return Vector3f(1, 2, 3):v(1.5)", "not a numeric type or numeric string"},
		{"return Vector3f(1, 2, 3):v('x')", "not a numeric type or numeric string"},
		{"local v = Vector3f(3, 4, 0) return v:magnitude() .. ' ' .. v:norm()", "25 5"},
		{"return Vector3f(0, 0, 0):normalize()", "Vector(0, 0, 0)"},
		{"return Vector3f(0, 3, 4):normalize()", "Vector(0, 0.6, 0.8)"},
		{"return Vector3f(1, 2, 3) * 2", "Vector(2, 4, 6)"},
		{"return Vector3f(1, 2, 3) * Vector3f(2, 2, 2)", "Vector(2, 4, 6)"},
		{"return Vector3f(2, 4, 8) / 2", "Vector(1, 2, 4)"},
		{"return Vector3f(2, 4, 8) / Vector3f(2, 4, 8)", "Vector(1, 1, 1)"},
		{"return Vector3f(1, 2, 3) + Vector3f(1, 1, 1)", "Vector(2, 3, 4)"},
		{"return Vector3f(1, 2, 3) - Vector3f(1, 1, 1)", "Vector(0, 1, 2)"},
		{"return 2 * Vector3f(1, 2, 3)", "error:"},
		{"return Vector3f(1, 2, 3) + Quaternion()", "value at this index does not properly reflect the desired type"},
		{"return Vector3f(1, 2, 3) + 1", "value is not a valid userdata"},
		{"local a, b = Vector3f(1, 1, 1), Vector3f(3, 5, 7) return a:lerp(b, 1.5) == b and a:lerp(b, -1) == a", "true"},
		{"return Vector3f(1, 1, 1):lerp(Vector3f(3, 5, 7), 0.5)", "Vector(2, 3, 4)"},
		{"return Vector3f(1, 0, 0):cross(Vector3f(0, 1, 0))", "Vector(0, 0, 1)"},
		{"return Vector3f(1, 2, 3):dot(Vector3f(4, 5, 6))", "32"},
		{"return Vector3f(1, 1, 0):distance(Vector3f(4, 5, 0))", "5"},
		{"return Vector3f(1, 0, 0):signedAngle(Vector3f(0, 1, 0), Vector3f(0, 0, 1)) - math.pi / 2 < 1e-6", "true"},
		{"return Vector3f(1, 0, 0):signedAngle(Vector3f(0, 1, 0), Vector3f(0, 0, -1)) + math.pi / 2 > -1e-6", "true"},
		{"return Vector3f.dot(Vector3f(1, 0, 0), Vector3f(2, 0, 0))", "2"},
		{"return tostring(Vector3f(1, 2.5, -3))", "Vector(1, 2.5, -3)"},
		{"return Vector3f(1, 2, 3) == Vector3f(1, 2, 3)", "true"},
		{"return Vector3f(1, 2, 3) == 1", "false"},
		{"return Vector3f(0/0, 0, 0) == Vector3f(0/0, 0, 0)", "false"},
		{"return Vector3f(1, 2, 3) < Vector3f(1, 2, 3)", "false"},
		{"return Vector3f(1, 2, 3) <= Vector3f(1, 2, 3)", "true"},
		{"return Vector3f(1, 2, 3)[1]", "nil"},
		{"local v = Vector3f() v.x = 1.5 v.z = -2 return v", "Vector(1.5, 0, -2)"},
		{"local v = Vector3f() v.x = 'a' return v", "not a numeric type"},
		{"local v = Vector3f() v.w = 1 return v", "no member named 'w' can be assigned"},
		{"return Vector3f.dot(1, 2)", "value is not a valid userdata"},
	});
}

// Components are in the order x, y, z, w, and as with vectors an index out of range reads the last
// one. axisAngle uses half the angle: pi about y gives y = sin(pi/2) = 1 and w = cos(pi/2), which
// is not exactly 0 in floating point, hence the tolerance. An axis given as a table is read from
// index 0, so {0, 1, 0}, which Lua numbers from 1, fails for want of element 0, and a nil axis
// gives four zeros.
TEST_F(ScriptTypesValues, QuaternionsConstructAndRotate) {
	// multiply normalizes its product: w = 2 times w = 1 comes back as 1, and a zero product stays
	// zero. inverse divides by the squared length, so w = 2 becomes 2 / 4 = 0.5, while a zero
	// quaternion gives NaN, the one value for which q.w ~= q.w holds. The identity looks along +z
	// with y up, and a quarter turn about y takes +z to +x.
	check({
		{"return Quaternion()", "Vector(0, 0, 0, 1)"},
		{"return Quaternion(Quaternion(1, 2, 3, 4))", "Vector(1, 2, 3, 4)"},
		{"return Quaternion.new", "nil"},
		{"return Quaternion(1, 2, 3)", "error: sol: no matching function call"},
		{"return Quaternion(Vector3f())", "error: sol: no matching function call"},
		{"local q = Quaternion(1, 2, 3, 4) return q:v(0) .. ' ' .. q:v(3) .. ' ' .. q:v(9) .. ' ' .. q:v(-1)", "1 4 4 4"},
		{"local q = Quaternion.axisAngle(Vector3f(0, 1, 0), math.pi) return q.x .. ' ' .. q.y .. ' ' .. q.z .. ' ' .. tostring(math.abs(q.w) < 1e-7)",
			"0 1 0 true"},
		{"local q = Quaternion.axisAngle({[0] = 0, 1, 0}, 1) local r = Quaternion.axisAngle(Vector3f(0, 1, 0), 1) return q == r", "true"},
		{"return Quaternion.axisAngle({0, 1, 0}, 1)", "not a numeric type"},
		{"return Quaternion.axisAngle(nil, 1)", "Vector(0, 0, 0, 0)"},
		{"return Quaternion(0, 0, 0, 2):multiply(Quaternion(0, 0, 0, 1))", "Vector(0, 0, 0, 1)"},
		{"return Quaternion(0, 0, 0, 0):multiply(Quaternion())", "Vector(0, 0, 0, 0)"},
		{"return Quaternion(1, 2, 3, 4):conjugate()", "Vector(-1, -2, -3, -4)"},
		{"local q = Quaternion(0, 0, 0, 2):inverse() return q.x == 0 and q.w == 0.5", "true"},
		{"local q = Quaternion(0, 0, 0, 0):inverse() return q.w ~= q.w", "true"},
		{"return Quaternion(0, 0, 0, 2):normalize()", "Vector(0, 0, 0, 1)"},
		{"return Quaternion():rotate(Vector3f(1, 2, 3))", "Vector(1, 2, 3)"},
		{"local v = Quaternion.axisAngle(Vector3f(0, 1, 0), math.pi / 2):rotate(Vector3f(0, 0, 1)) "
		 "return math.abs(v.x - 1) < 1e-6 and math.abs(v.z) < 1e-6", "true"},
		{"return Quaternion():matrix() == Matrix4f()", "true"},
		{"return Quaternion():eulerAngles() == Quaternion(0, 0, 0, 0)", "true"},
		{"local q = Quaternion.axisAngle(Vector3f(0, 1, 0), 0.5) return math.abs(q:yaw() - 0.5) < 1e-6 and q:pitch() == 0 and q:roll() == 0", "true"},
		{"local a, b = Quaternion(), Quaternion.axisAngle(Vector3f(0, 1, 0), 1) return math.abs(a:slerp(b, 1).y - b.y) < 1e-6", "true"},
		{"return Quaternion.lookAt(Vector3f(0, 0, 1), Vector3f(0, 1, 0)) == Quaternion()", "true"},
		{"return tostring(Quaternion())", "Vector(0, 0, 0, 1)"},
		{"return Quaternion() == Vector3f()", "false"},
		{"local q = Quaternion() q.w = 3 return q.w", "3"},
	});
}

// Elements are numbered so that a translation sits at 12 to 14 and a scale on the diagonal at 0, 5
// and 10. The index wraps at 256 before it is checked against 0 to 15: 256 becomes 0 and reads 2,
// while 255 stays as it is and is refused.
TEST_F(ScriptTypesValues, MatricesIndexMultiplyAndInvert) {
	// The order of a product matters because one order also scales the translation, (1, 2, 3) to
	// (2, 4, 6), and the other leaves it alone. A matrix without an inverse, such as a scale by
	// zero, comes back unchanged.
	check({
		{"return Matrix4f() == Matrix4f.identity()", "true"},
		{"return Matrix4f.new", "nil"},
		{"return Matrix4f(Matrix4f.scale(Vector3f(2, 3, 4))) == Matrix4f.scale(Vector3f(2, 3, 4))", "true"},
		{"return Matrix4f(1)", "error: sol: no matching function call"},
		{"local m = Matrix4f.translate(Vector3f(1, 2, 3)) return m:m(12) .. ' ' .. m:m(14) .. ' ' .. m:m(15)", "1 3 1"},
		{"return Matrix4f.scale(Vector3f(2, 3, 4)):m(10)", "4"},
		{"return Matrix4f.scale(Vector3f(2, 3, 4)):m(256)", "2"},
		{"return Matrix4f():m(16)", "a matrix has the elements 0 to 15"},
		{"return Matrix4f():m(255)", "a matrix has the elements 0 to 15"},
		{"return Matrix4f():m(1.5)", "not a numeric type or numeric string"},
		{"local a, b = Matrix4f.translate(Vector3f(1, 2, 3)), Matrix4f.scale(Vector3f(2, 2, 2)) return a * b == a:multiply(b) and a * b ~= b * a", "true"},
		{"return Matrix4f():inverse() == Matrix4f()", "true"},
		{"local s = Matrix4f.scale(Vector3f(0, 0, 0)) return s:inverse() == s", "true"},
		{"return math.abs(Matrix4f.translate(Vector3f(1, 2, 3)):inverse():m(13) + 2) < 1e-6", "true"},
		{"return Matrix4f():identity() == Matrix4f()", "true"},
		{"return Matrix4f() == Vector3f()", "false"},
		{"return Matrix4f() + Matrix4f()", "error:"},
	});
}

// t.position is a view, so setting its x changes the transform, while Vector3f(t.position) is a
// separate copy. Assigning copies the numbers in: changing v after t.scale = v has no effect.
// Calls to move and rotate with an unexpected number of arguments do nothing, which is why the
// four moves add up to 1 + 3 = 4. flatten adds the parent's position into a new transform: (1, 0,
// 0) under (0, 2, 0) gives (1, 2, 0).
TEST_F(ScriptTypesValues, TransformsViewsCopiesAndReferences) {
	// A transform may refer to itself and then counts as having no parent, but a loop through
	// another transform is refused. The loop up to 1025 makes 1024 links and passes; one transform
	// more makes 1025 and fails. reorient and lookAt return new transforms and leave t facing +z.
	check({
		{"local t = Transform.new() return tostring(t.position) .. tostring(t.scale) .. tostring(t.orientation) .. tostring(t.up) .. tostring(t.right) .. tostring(t.forward)",
			"Vector(0, 0, 0)Vector(1, 1, 1)Vector(0, 0, 0, 1)Vector(0, 1, 0)Vector(1, 0, 0)Vector(0, 0, 1)"},
		{"return Transform()", "error:"},
		{"local t = Transform.new() t.position.x = 5 return t.position", "Vector(5, 0, 0)"},
		{"local t = Transform.new() local p = Vector3f(t.position) p.x = 5 return t.position", "Vector(0, 0, 0)"},
		{"local t = Transform.new() t.position = Vector3f(1, 2, 3) local v = Vector3f(4, 4, 4) t.scale = v v.x = 0 return tostring(t.position) .. tostring(t.scale)",
			"Vector(1, 2, 3)Vector(4, 4, 4)"},
		{"local t = Transform.new() t.position = Quaternion() return t", "value at this index does not properly reflect the desired type"},
		{"local t = Transform.new() t.model = Matrix4f.scale(Vector3f(2, 2, 2)) return t.model:m(0)", "2"},
		{"local t = Transform.new() t:move(Vector3f(1, 0, 0)) t:move(Vector3f(1, 0, 0), 3) t:move() t:move(Vector3f(1, 0, 0), 1, 2) return t.position",
			"Vector(4, 0, 0)"},
		{"local t = Transform.new() t:move(1, 2)", "value is not a valid userdata"},
		{"local t = Transform.new() t:rotate(Vector3f(0, 1, 0), math.pi / 2) "
		 "return math.abs(t.forward.x - 1) < 1e-6 and math.abs(t.right.z + 1) < 1e-6", "true"},
		{"local t = Transform.new() t:rotate(Quaternion()) return t.orientation", "Vector(0, 0, 0, 1)"},
		{"local t = Transform.new() t:rotate(1, 2, 3) return t.orientation", "Vector(0, 0, 0, 1)"},
		{"local c, p = Transform.new(), Transform.new() c.position = Vector3f(1, 0, 0) p.position = Vector3f(0, 2, 0) c:setReference(p) "
		 "local f = c:flatten() return tostring(f.position) .. tostring(f:getReference() == f) .. tostring(c:getReference().position)",
			"Vector(1, 2, 0)falseVector(0, 2, 0)"},
		{"local c, p = Transform.new(), Transform.new() p.position = Vector3f(0, 2, 0) c:setReference(p) c:unreference() return c:getReference().position",
			"Vector(0, 0, 0)"},
		{"local c, p = Transform.new(), Transform.new() p.position = Vector3f(0, 2, 0) c:setReference(p) return c:getModel():m(13)", "2"},
		{"local a, b = Transform.new(), Transform.new() a:setReference(b) b:setReference(a)", "the reference would make a cycle"},
		// The look up the chain is bounded: a chain longer than 1024 links is refused.
		{"local links = {Transform.new()} for i = 2, 1025 do links[i] = Transform.new() links[i]:setReference(links[i - 1]) end "
		 "return links[1025]:getModel():m(12)", "0"},
		{"local links = {Transform.new()} for i = 2, 1026 do links[i] = Transform.new() links[i]:setReference(links[i - 1]) end",
			"the chain of references would be longer than 1024 links"},
		{"local a = Transform.new() a:setReference(a) return a:getModel() == Matrix4f()", "true"},
		{"local t = Transform.new() local r = t:reorient() local l = t:lookAt(Vector3f(1, 0, 0)) "
		 "return tostring(t.forward) .. tostring(r == t) .. tostring(math.abs(l.forward.x - 1) < 1e-6)", "Vector(0, 0, 1)falsetrue"},
		{"local t = Transform.new() return t == t and t ~= Transform.new()", "true"},
	});
}

TEST_F(ScriptTypesValues, CamerasTimersAndBodilessPhysics) {
	// The frame number is global to the process, so it is kept here and put back after the
	// snippets, which run at a fixed frame.
	const std::uint64_t frame = zy::time::frame;
	zy::time::frame = 10;
	// setView without an index sets the view for all indices, with one only that view, and the
	// index wraps at 256, so 258 means 2. The projection is shared: set at 5, it is read at 9.
	// update(true) rebuilds the view from the transform, so a camera at z = 5 gets -5 in element
	// 14, while a plain update keeps a view that was set by hand. A Physics value without a body
	// keeps its velocities itself and hands them out as views.
	check({
		{"local c = Camera.new() return c:getView() == Matrix4f() and c:getProjection(3) == Matrix4f()", "true"},
		{"local c = Camera.new() c:setView(Matrix4f.scale(Vector3f(2, 2, 2))) return c:getView(0) == c:getView(5) and c:getView(0):m(0)", "2"},
		{"local c = Camera.new() local m = Matrix4f.scale(Vector3f(2, 2, 2)) c:setView(m, 2) "
		 "return tostring(c:getView(2) == m) .. tostring(c:getView(1) == m) .. tostring(c:getView(3) == m)", "truefalsefalse"},
		{"local c = Camera.new() local m = Matrix4f.scale(Vector3f(2, 2, 2)) c:setView(m, 258) return tostring(c:getView(2) == m) .. tostring(c:getView(0) == m)",
			"truefalse"},
		{"local c = Camera.new() local m = Matrix4f.scale(Vector3f(3, 3, 3)) c:setProjection(m, 5) return c:getProjection(9) == m", "true"},
		{"local c = Camera.new() c:getView(1.5)", "not a numeric type or numeric string"},
		{"local c = Camera.new() c:getTransform().position = Vector3f(0, 0, 5) c:update(true) return c:getView():m(14)", "-5"},
		{"local c = Camera.new() c:setView(Matrix4f.scale(Vector3f(2, 2, 2))) c:getTransform().position = Vector3f(0, 0, 5) c:update() return c:getView():m(0)",
			"2"},
		{"local tm = Timer.new() local a = tm:running() tm:stop() return tostring(a) .. tostring(tm:running()) .. tostring(tm:elapsed() == tm:elapsed())",
			"truefalsetrue"},
		{"local tm = Timer.new() tm:stop() tm:reset() return tm:elapsed()", "0"},
		{"local tm = Timer.new() tm:stop() tm:start() return tm:running() and tm:elapsed() >= 0", "true"},
		{"return Timer()", "error:"},
		{"local p = Physics.new() p:enableGravity(true) return p:hasBody()", "false"},
		{"local p = Physics.new() p:linearVelocity().x = 2 p:rotationalVelocity().w = 3 return tostring(p:linearVelocity()) .. tostring(p:rotationalVelocity())",
			"Vector(2, 0, 0)Vector(0, 0, 0, 3)"},
		{"local p = Physics.new() p:setLinearVelocity(Vector3f(1, 2, 3)) p:setRotationalVelocity(Quaternion(0, 1, 0, 2)) "
		 "return tostring(p:linearVelocity()) .. tostring(p:rotationalVelocity())", "Vector(1, 2, 3)Vector(0, 1, 0, 2)"},
		{"local p = Physics.new() p:setMass('x')", "not a numeric type"},
	});
	zy::time::frame = frame;
}

// Values the collector frees while views and references still point into them.
TEST_F(ScriptTypesValues, ViewsAndReferencesKeepTheirOwnersAlive) {
	// The view and the child are globals, while the transform behind the view and the child's
	// parent have no name in Lua. Only the view and the reference can keep them alive through the
	// collections.
	check({
		{"view = Transform.new().position collectgarbage() collectgarbage() view.x = 3 return view", "Vector(3, 0, 0)"},
		{"child = Transform.new() child:setReference(Transform.new()) child:getReference() return 1", "1"},
	});
	collect();
	// Run after the collection on the same child: its parent must still be there to read, both
	// directly and through getModel.
	check({
		{"local parent = child:getReference() return parent.position", "Vector(0, 0, 0)"},
		{"return child:getModel() == Matrix4f()", "true"},
		{"orphan = Transform.new() orphan:setReference(Transform.new()) orphan = nil return 1", "1"},
	});
	// The orphan and the parent that only it referred to become garbage together, so the end of
	// one must not depend on the other still being there.
	collect();
	// Views of engine storage read through a camera's transform as well.
	check({{"local cam = Camera.new() local t = cam:getTransform() cam = nil collectgarbage() collectgarbage() t.position.y = 4 return t.position", "Vector(0, 4, 0)"}});
}
