// The D3DX 9 utility API: the one header application code includes for math, buffers, the
// error trace, effects, meshes and textures. Each part has its own header; this one includes
// them all.
#pragma once

#include "platform/d3dx9/D3DX9Core.h"
#include "platform/d3dx9/D3DX9Math.h"
#include "platform/d3dx9/D3DX9Effect.h"
#include "platform/d3dx9/D3DX9Mesh.h"
#include "platform/d3dx9/D3DX9Tex.h"
