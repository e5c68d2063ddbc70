// The Direct3D 11 presenter: each window has its own device and swap chain
// and draws the player's texture on a full-window quad. The texture lives on
// the player's device; it crosses to the window's device through a shared
// texture where the two devices can share one, and otherwise through a
// staging copy read back on the CPU each frame (Wine, and some machines,
// cannot share). See module.h for the lock rules.
#include <windows.h>
#include <d3d11.h>
#include <d3dcompiler.h>
#include <dxgi1_4.h>

#include <cfloat>
#include <cstdio>
#include <cstdint>
#include <cstring>

#include "module.h"

namespace outpane {
namespace {

using Lock = std::lock_guard<std::mutex>;

// Compiled as given: one literal without line breaks or terminating zero.
constexpr char kShaderSource[] =
    "\t\t\t\t\t\t\tTexture2D txDiffuse;"
    "\t\t\t\t\t\t\tSamplerState samLinear;"
    "\t\t\t\t\t\t\t\t\t\t\t\t\t\tstruct VOut"
    "\t\t\t\t\t\t\t{"
    "\t\t\t\t\t\t\t\tfloat4 position : SV_POSITION;"
    "\t\t\t\t\t\t\t\tfloat2 tex : TEXCOORD;"
    "\t\t\t\t\t\t\t};"
    "\t\t\t\t\t\t\t\t\t\t\t\t\t\tVOut VShader(float4 position : POSITION, float2 tex : TEXCOORD)"
    "\t\t\t\t\t\t\t{"
    "\t\t\t\t\t\t\t\tVOut output;"
    "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\toutput.position = position;"
    "\t\t\t\t\t\t\t\toutput.tex = tex;"
    "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\treturn output;"
    "\t\t\t\t\t\t\t}"
    "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\tfloat4 PShader(float4 position : SV_POSITION, "
    "float2 tex: TEXCOORD) : SV_TARGET"
    "\t\t\t\t\t\t\t{"
    "\t\t\t\t\t\t\t\treturn txDiffuse.Sample( samLinear, tex );"
    "\t\t\t\t\t\t\t}";
constexpr UINT kShaderSourceSize = 544;
static_assert(sizeof kShaderSource - 1 == kShaderSourceSize);

// Position (x, y, z) and texture coordinate (u, v) of the triangle strip. The
// window's top samples v = 1, the texture's last row: the picture is turned
// upside down against the texture's row order.
constexpr float kQuad[4][5] = {
    {-1.0f, 1.0f, 0.0f, 0.0f, 1.0f},
    {1.0f, 1.0f, 0.0f, 1.0f, 1.0f},
    {-1.0f, -1.0f, 0.0f, 0.0f, 0.0f},
    {1.0f, -1.0f, 0.0f, 1.0f, 0.0f},
};
constexpr UINT kVertexStride = sizeof kQuad[0];
static_assert(kVertexStride == 20 && sizeof kQuad == 80);

template <typename T>
void ReleaseAndClear(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

// The first failure of an initialisation, for the debug callback.
class Problem {
 public:
  bool Fail(const char* step, HRESULT hr) {
    if (text_[0] == '\0')
      std::snprintf(text_, sizeof text_, "Outpane: %s failed (0x%08lx)", step,
                    static_cast<unsigned long>(hr));
    return false;
  }
  bool Fail(const char* what) {
    if (text_[0] == '\0') std::snprintf(text_, sizeof text_, "Outpane: %s", what);
    return false;
  }
  const char* Text() const { return text_[0] != '\0' ? text_ : nullptr; }

 private:
  char text_[160] = "";
};

bool CreateSwapChain(const Module& m, HWND window, WindowRecord& r, Problem& problem) {
  DXGI_SWAP_CHAIN_DESC desc{};
  desc.BufferDesc.Width = static_cast<UINT>(r.createdWidth);
  desc.BufferDesc.Height = static_cast<UINT>(r.createdHeight);
  desc.BufferDesc.Format = m.colorFormat;
  desc.SampleDesc.Count = 1;
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  desc.BufferCount = 1;
  desc.OutputWindow = window;
  desc.Windowed = TRUE;
  desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
  desc.Flags = DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH;
  // The player's own flags (debug layer, threading); none without its device.
  const UINT flags = m.rendererType == kUnityGfxRendererD3D11 && m.hostDevice != nullptr
                         ? m.hostDevice->GetCreationFlags()
                         : 0;
  const HRESULT hr =
      D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, flags, nullptr, 0,
                                    D3D11_SDK_VERSION, &desc, &r.swapChain, &r.device, nullptr,
                                    &r.context);
  if (FAILED(hr)) return problem.Fail("D3D11CreateDeviceAndSwapChain", hr);
  if (m.colorFormat == DXGI_FORMAT_R16G16B16A16_FLOAT) {
    IDXGISwapChain3* hdr = nullptr;
    if (SUCCEEDED(r.swapChain->QueryInterface(__uuidof(IDXGISwapChain3),
                                              reinterpret_cast<void**>(&hdr)))) {
      r.swapChain->Release();
      hdr->SetColorSpace1(DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020);
      r.swapChain = hdr;
    }
  }
  return true;
}

bool BindRenderTarget(WindowRecord& r, Problem& problem) {
  ID3D11Texture2D* back = nullptr;
  HRESULT hr = r.swapChain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&back));
  if (FAILED(hr)) return problem.Fail("GetBuffer", hr);
  D3D11_TEXTURE2D_DESC desc{};
  back->GetDesc(&desc);
  hr = r.device->CreateRenderTargetView(back, nullptr, &r.renderTarget);
  back->Release();
  if (FAILED(hr)) return problem.Fail("CreateRenderTargetView", hr);
  r.context->OMSetRenderTargets(1, &r.renderTarget, nullptr);
  // The back buffer's own size: the record's unless that was not a size.
  const D3D11_VIEWPORT viewport{0.0f, 0.0f, static_cast<float>(desc.Width),
                                static_cast<float>(desc.Height), 0.0f, 0.0f};
  r.context->RSSetViewports(1, &viewport);
  return true;
}

ID3DBlob* Compile(const char* entry, const char* target, Problem& problem) {
  ID3DBlob* code = nullptr;
  ID3DBlob* errors = nullptr;
  const HRESULT hr = D3DCompile(kShaderSource, kShaderSourceSize, nullptr, nullptr, nullptr, entry,
                                target, 0, 0, &code, &errors);
  ReleaseAndClear(errors);
  if (FAILED(hr)) {
    ReleaseAndClear(code);
    problem.Fail(entry, hr);
  }
  return code;
}

bool BindShaders(WindowRecord& r, Problem& problem) {
  ID3DBlob* vertexCode = Compile("VShader", "vs_4_0", problem);
  ID3DBlob* pixelCode = Compile("PShader", "ps_4_0", problem);
  bool ok = vertexCode != nullptr && pixelCode != nullptr;
  if (ok) {
    const D3D11_INPUT_ELEMENT_DESC layout[] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0},
    };
    HRESULT hr = r.device->CreateVertexShader(vertexCode->GetBufferPointer(),
                                              vertexCode->GetBufferSize(), nullptr, &r.vertexShader);
    if (SUCCEEDED(hr))
      hr = r.device->CreatePixelShader(pixelCode->GetBufferPointer(), pixelCode->GetBufferSize(),
                                       nullptr, &r.pixelShader);
    if (SUCCEEDED(hr))
      hr = r.device->CreateInputLayout(layout, 2, vertexCode->GetBufferPointer(),
                                       vertexCode->GetBufferSize(), &r.inputLayout);
    ok = SUCCEEDED(hr) || problem.Fail("creating the shaders", hr);
  }
  ReleaseAndClear(vertexCode);
  ReleaseAndClear(pixelCode);
  if (!ok) return false;
  r.context->VSSetShader(r.vertexShader, nullptr, 0);
  r.context->PSSetShader(r.pixelShader, nullptr, 0);
  r.context->IASetInputLayout(r.inputLayout);
  return true;
}

// A format a shader-resource view can be made with, of the same group.
DXGI_FORMAT ViewableFormat(DXGI_FORMAT format) {
  switch (format) {
    case DXGI_FORMAT_R8G8B8A8_TYPELESS:
      return DXGI_FORMAT_R8G8B8A8_UNORM;
    case DXGI_FORMAT_B8G8R8A8_TYPELESS:
      return DXGI_FORMAT_B8G8R8A8_UNORM;
    case DXGI_FORMAT_R16G16B16A16_TYPELESS:
      return DXGI_FORMAT_R16G16B16A16_FLOAT;
    case DXGI_FORMAT_R32G32B32A32_TYPELESS:
      return DXGI_FORMAT_R32G32B32A32_FLOAT;
    case DXGI_FORMAT_R10G10B10A2_TYPELESS:
      return DXGI_FORMAT_R10G10B10A2_UNORM;
    default:
      return format;
  }
}

// Brings the player's current picture to the window's device. The copy
// target follows the player's texture (its size, format group and top mip
// level), so a texture that does not match the window still shows, scaled.
void CopyPicture(const Module& m, WindowRecord& r) {
  // A texture handed over since the initialisation shows only when the copy
  // target still fits it; the next initialisation makes one that does.
  if (r.hostTexture == nullptr || r.sharedTexture == nullptr) return;
  D3D11_TEXTURE2D_DESC source{}, target{};
  r.hostTexture->GetDesc(&source);
  r.sharedTexture->GetDesc(&target);
  if (source.Width != target.Width || source.Height != target.Height ||
      ViewableFormat(source.Format) != target.Format || source.SampleDesc.Count != 1)
    return;
  m.hostContext->CopySubresourceRegion(r.sharedTexture, 0, 0, 0, 0, r.hostTexture, 0, nullptr);
  if (r.sharedByHandle) return;
  D3D11_MAPPED_SUBRESOURCE from{}, to{};
  if (FAILED(m.hostContext->Map(r.sharedTexture, 0, D3D11_MAP_READ, 0, &from))) return;
  if (SUCCEEDED(r.context->Map(r.sharedTextureView, 0, D3D11_MAP_WRITE_DISCARD, 0, &to))) {
    const UINT row = from.RowPitch < to.RowPitch ? from.RowPitch : to.RowPitch;
    for (UINT y = 0; y < target.Height; ++y)
      std::memcpy(static_cast<std::uint8_t*>(to.pData) + static_cast<std::size_t>(y) * to.RowPitch,
                  static_cast<const std::uint8_t*>(from.pData) + static_cast<std::size_t>(y) * from.RowPitch, row);
    r.context->Unmap(r.sharedTextureView, 0);
  }
  m.hostContext->Unmap(r.sharedTexture, 0);
}

// The shared texture on the player's device, opened on the window's device.
bool ShareByHandle(const Module& m, WindowRecord& r, D3D11_TEXTURE2D_DESC desc) {
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
  if (FAILED(m.hostDevice->CreateTexture2D(&desc, nullptr, &r.sharedTexture))) return false;
  IDXGIResource* resource = nullptr;
  HANDLE handle = nullptr;
  if (SUCCEEDED(r.sharedTexture->QueryInterface(__uuidof(IDXGIResource),
                                                reinterpret_cast<void**>(&resource)))) {
    if (FAILED(resource->GetSharedHandle(&handle))) handle = nullptr;
    resource->Release();
  }
  if (handle == nullptr ||
      FAILED(r.device->OpenSharedResource(handle, __uuidof(ID3D11Texture2D),
                                          reinterpret_cast<void**>(&r.sharedTextureView)))) {
    ReleaseAndClear(r.sharedTexture);
    return false;
  }
  r.sharedByHandle = true;
  return true;
}

// A staging texture on the player's device, read back into a texture on the
// window's device.
bool ShareByReadBack(const Module& m, WindowRecord& r, D3D11_TEXTURE2D_DESC desc, Problem& problem) {
  D3D11_TEXTURE2D_DESC staging = desc;
  staging.Usage = D3D11_USAGE_STAGING;
  staging.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  HRESULT hr = m.hostDevice->CreateTexture2D(&staging, nullptr, &r.sharedTexture);
  if (FAILED(hr)) return problem.Fail("creating the staging texture", hr);
  desc.Usage = D3D11_USAGE_DYNAMIC;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  hr = r.device->CreateTexture2D(&desc, nullptr, &r.sharedTextureView);
  if (FAILED(hr)) {
    ReleaseAndClear(r.sharedTexture);
    return problem.Fail("creating the window's texture", hr);
  }
  r.sharedByHandle = false;
  return true;
}

// Without a bridge the window shows the clear colour: the rest of its
// graphics stay.
void BridgeTexture(const Module& m, WindowRecord& r, Problem& problem) {
  if (m.rendererType != kUnityGfxRendererD3D11 || m.hostDevice == nullptr ||
      m.hostContext == nullptr) {
    problem.Fail("the player has no Direct3D 11 device; the window stays empty");
    return;
  }
  D3D11_TEXTURE2D_DESC host{};
  r.hostTexture->GetDesc(&host);
  if (host.SampleDesc.Count != 1) {
    problem.Fail("a multisampled texture cannot be shown; the window stays empty");
    return;
  }
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = host.Width;
  desc.Height = host.Height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = ViewableFormat(host.Format);
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  if (!ShareByHandle(m, r, desc) && !ShareByReadBack(m, r, desc, problem)) return;
  CopyPicture(m, r);
  const HRESULT hr = r.device->CreateShaderResourceView(r.sharedTextureView, nullptr, &r.shaderView);
  if (FAILED(hr)) problem.Fail("CreateShaderResourceView", hr);
}

bool CreateQuad(WindowRecord& r, Problem& problem) {
  D3D11_SAMPLER_DESC sampler{};
  sampler.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
  sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D11_TEXTURE_ADDRESS_WRAP;
  sampler.MipLODBias = 0.0f;
  sampler.MaxAnisotropy = 0;
  sampler.ComparisonFunc = D3D11_COMPARISON_NEVER;
  sampler.MinLOD = 0.0f;
  sampler.MaxLOD = FLT_MAX;
  HRESULT hr = r.device->CreateSamplerState(&sampler, &r.sampler);
  if (FAILED(hr)) return problem.Fail("CreateSamplerState", hr);
  r.context->PSSetShaderResources(0, 1, &r.shaderView);
  r.context->PSSetSamplers(0, 1, &r.sampler);

  D3D11_BUFFER_DESC buffer{};
  buffer.ByteWidth = sizeof kQuad;
  buffer.Usage = D3D11_USAGE_IMMUTABLE;
  buffer.BindFlags = D3D11_BIND_VERTEX_BUFFER;
  const D3D11_SUBRESOURCE_DATA vertices{kQuad, 0, 0};
  hr = r.device->CreateBuffer(&buffer, &vertices, &r.vertexBuffer);
  if (FAILED(hr)) return problem.Fail("CreateBuffer", hr);
  // The context is the window's own: what is bound here stays for every frame.
  const UINT stride = kVertexStride;
  const UINT offset = 0;
  r.context->IASetVertexBuffers(0, 1, &r.vertexBuffer, &stride, &offset);
  r.context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  return true;
}

// Builds the window's graphics into its record; false (with the objects made
// so far left in the record) when the window cannot present at all.
bool BuildGraphics(const Module& m, HWND window, WindowRecord& r, Problem& problem) {
  r.createdWidth = r.width;
  r.createdHeight = r.height;
  if (!CreateSwapChain(m, window, r, problem) || !BindRenderTarget(r, problem) ||
      !BindShaders(r, problem))
    return false;
  if (r.hostTexture != nullptr) BridgeTexture(m, r, problem);
  return CreateQuad(r, problem);
}

void Present(const Module& m, WindowRecord& r) {
  if (r.shaderView != nullptr) CopyPicture(m, r);
  const float clear[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  r.context->ClearRenderTargetView(r.renderTarget, clear);
  r.context->Draw(4, 0);
  r.swapChain->Present(0, 0);
}

}  // namespace

void PluginLoad(IUnityInterfaces* interfaces) {
  int renderer = kUnityGfxRendererNull;
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  if (const IUnityGraphics* graphics = GetPlayerInterface<IUnityGraphics>(interfaces))
    if (graphics->GetRenderer != nullptr) renderer = graphics->GetRenderer();
  if (renderer == kUnityGfxRendererD3D11) {
    const IUnityGraphicsD3D11* d3d11 = GetPlayerInterface<IUnityGraphicsD3D11>(interfaces);
    if (d3d11 != nullptr && d3d11->GetDevice != nullptr) device = d3d11->GetDevice();
    if (device != nullptr) device->GetImmediateContext(&context);
  }
  Module& m = State();
  Lock lock(m.lock);
  m.rendererType = renderer;
  m.hostDevice = device;
  // Held until the plug-in is unloaded (or loaded again).
  if (m.hostContext != nullptr) m.hostContext->Release();
  m.hostContext = context;
}

void PluginUnload() {
  Module& m = State();
  Lock lock(m.lock);
  ReleaseAndClear(m.hostContext);
  m.hostDevice = nullptr;
  m.rendererType = kUnityGfxRendererNull;
}

void SetColorFormat(int format) {
  Module& m = State();
  Lock lock(m.lock);
  if (format == 0) m.colorFormat = DXGI_FORMAT_R8G8B8A8_UNORM;
  if (format == 1) m.colorFormat = DXGI_FORMAT_R16G16B16A16_FLOAT;
  if (format == 2) m.colorFormat = DXGI_FORMAT_R32G32B32A32_FLOAT;
}

void OnGraphicsInit(int) {
  Module& m = State();
  HWND window;
  WindowGraphics earlier;
  {
    Lock lock(m.lock);
    window = m.currentWindow;
    WindowRecord* record = FindRecord(m, window);
    if (record == nullptr) return;
    earlier = TakeGraphics(*record);
  }
  // A repeated initialisation starts from nothing.
  ReleaseGraphics(earlier);
  Problem problem;
  WindowGraphics failed;
  {
    Lock lock(m.lock);
    WindowRecord* record = FindRecord(m, window);
    if (record == nullptr) return;  // closed meanwhile
    if (!BuildGraphics(m, window, *record, problem)) failed = TakeGraphics(*record);
  }
  ReleaseGraphics(failed);
  if (problem.Text() != nullptr) Report(problem.Text());
}

void OnRenderFrame(int) {
  Module& m = State();
  Lock lock(m.lock);
  for (auto& entry : m.windowsByHandle) {
    WindowRecord& r = entry.second;
    // Records never initialised, or whose initialisation failed, have no
    // swap chain.
    if (r.swapChain != nullptr) Present(m, r);
  }
}

WindowGraphics TakeGraphics(WindowRecord& record) {
  WindowGraphics& graphics = record;
  const WindowGraphics taken = graphics;
  graphics = WindowGraphics{};
  record.sharedByHandle = false;
  return taken;
}

void ReleaseGraphics(WindowGraphics& g) {
  if (g.swapChain != nullptr) g.swapChain->SetFullscreenState(FALSE, nullptr);
  ReleaseAndClear(g.inputLayout);
  ReleaseAndClear(g.vertexShader);
  ReleaseAndClear(g.pixelShader);
  ReleaseAndClear(g.vertexBuffer);
  ReleaseAndClear(g.shaderView);
  ReleaseAndClear(g.sharedTextureView);
  ReleaseAndClear(g.sharedTexture);
  ReleaseAndClear(g.sampler);
  ReleaseAndClear(g.renderTarget);
  ReleaseAndClear(g.swapChain);
  ReleaseAndClear(g.device);
  ReleaseAndClear(g.context);
}

}  // namespace outpane
