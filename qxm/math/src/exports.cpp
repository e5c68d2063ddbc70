// The plain test exports. They take the caller's result address first and
// the input second, return the result address, and do nothing for null.
#include "qxm/math_exports.h"

Vector2f* TestQXMathV2(Vector2f* result, const Vector2f* v) {
  if (!result || !v) return result;
  const Vector2f in = *v;  // result may alias the input
  result->x = Vector2f::one.x + in.y;
  result->y = Vector2f::one.y + in.x;
  return result;
}

Vector3f* TestQXMathV3(Vector3f* result, const Vector3f* v) {
  if (!result || !v) return result;
  const Vector3f in = *v;
  result->x = Vector3f::one.x + in.z;
  result->y = Vector3f::one.y + in.y;
  result->z = Vector3f::one.z + in.x;
  return result;
}

Vector4f* TestQXMathV4(Vector4f* result, const Vector4f* v) {
  if (!result || !v) return result;
  const Vector4f in = *v;
  result->Set(in.w, in.z, in.y, in.x);
  return result;
}

Matrix3x3f* TestQXMathM3(Matrix3x3f* result, const Matrix3x3f* m) {
  if (!result || !m) return result;
  const Matrix3x3f in = *m;
  Matrix3x3f inverse = in;
  inverse.Invert();
  *result = in * inverse;
  return result;
}

Matrix4x4f* TestQXMathM4(Matrix4x4f* result, const Matrix4x4f* m) {
  if (!result || !m) return result;
  const Matrix4x4f in = *m;
  Matrix4x4f inverse = in;
  inverse.Invert_Full();
  *result = in * inverse;
  return result;
}

void TestQXMathTfm() {}
