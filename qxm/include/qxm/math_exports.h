// Plain, undecorated test exports of the math core. Each takes the address of
// the caller's result record first and the input record second, and returns
// the result address.
#pragma once

#include "qxm/export.h"
#include "qxm/matrix.h"
#include "qxm/vector.h"

// (1 + v.y, 1 + v.x)
QXM_C_API Vector2f* TestQXMathV2(Vector2f* result, const Vector2f* v);
// (1 + v.z, 1 + v.y, 1 + v.x)
QXM_C_API Vector3f* TestQXMathV3(Vector3f* result, const Vector3f* v);
// (v.w, v.z, v.y, v.x)
QXM_C_API Vector4f* TestQXMathV4(Vector4f* result, const Vector4f* v);
// m * inverse(m) through Matrix3x3f::Invert on a copy.
QXM_C_API Matrix3x3f* TestQXMathM3(Matrix3x3f* result, const Matrix3x3f* m);
// m * inverse(m) through Matrix4x4f::Invert_Full on a copy.
QXM_C_API Matrix4x4f* TestQXMathM4(Matrix4x4f* result, const Matrix4x4f* m);
// Does nothing.
QXM_C_API void TestQXMathTfm();
