// ID3DXEffect on the real runtime: creation and its messages, parameters and their values,
// techniques and passes, what a pass sets on the device, what End puts back, parameters set
// inside a pass, textures held as bindings.
#include "platform/d3dx9/EffectTestDevice.h"

#include "platform/d3d9/shader/Bytecode.h"

#include <array>
#include <cmath>
#include <functional>
#include <regex>

namespace pd::d3dx9::fx::testing {
namespace {

// Copies the float's four bytes unchanged, because Direct3D 9 takes float render states as DWORDs
// holding the float's bit pattern. Bits(0.5f) gives 0x3F000000, where a numeric cast would give 0.
DWORD Bits(float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

// Fills the matrix row by row with sixteen consecutive values, so a transposed or shifted copy
// cannot compare equal. Matrix(10.0f) has 10 at m[0][0], 11 at m[0][1], 14 at m[1][0] and 25 at
// m[3][3].
D3DXMATRIX Matrix(float first) {
    D3DXMATRIX m;
    for (int i = 0; i < 16; ++i)
        m.m[i / 4][i % 4] = first + static_cast<float>(i);
    return m;
}

// ---- creation -------------------------------------------------------------------------------

using EffectCreation = EffectDeviceTest;

TEST_F(EffectCreation, MissingFileGivesInvalidDataAndNoMessages) {
    // Starts as a non-null dummy pointer, so the null check at the end proves that the failing
    // call itself cleared the output. It must not be dereferenced or released.
    ID3DXBuffer* errors = reinterpret_cast<ID3DXBuffer*>(1);
    HRESULT hr = D3DXCreateEffectFromFileA(m_device, TestEffectPath("no-such.fx").c_str(), nullptr,
                                           nullptr, 0, nullptr, &m_effect, &errors);
    EXPECT_EQ(hr, D3DXERR_INVALIDDATA);
    EXPECT_EQ(m_effect, nullptr);
    EXPECT_EQ(errors, nullptr);
}

TEST_F(EffectCreation, BrokenFileGivesFileLineColumnAndCode) {
    std::string messages;
    EXPECT_TRUE(FAILED(Load("broken.fx", &messages)));
    EXPECT_EQ(m_effect, nullptr);
    // The line number 6 is fixed and the column is left open, so an edit to broken.fx that moves
    // the faulty line breaks this test, while a shift within the line does not.
    EXPECT_TRUE(std::regex_search(messages, std::regex(R"(broken\.fx\(6,\d+\): error X3000: )")))
        << messages;
}

// Each source has one fault, and the loop compares only the beginning of the message text with the
// expected place, code and wording. A new case needs its line and column counted by hand, both
// starting at 1.
TEST_F(EffectCreation, ErrorsNameTheirPlaceAndCode) {
    struct Case {
        const char* source;
        const char* expected; // the start of the first message
    };
    const Case cases[] = {
        {"technique T { pass P { ZEnabel = TRUE; } }",
         "memory(1,24): error X3088: unknown state 'ZEnabel'"},
        {"technique T { pass P { CullMode = Sideways; } }",
         "memory(1,24): error X3089: 'Sideways' is not a valid value for state 'CullMode'"},
        {"technique T { pass P { ColorOp[9] = Modulate; } }",
         "memory(1,24): error X3090: state 'ColorOp' index 9 is out of range"},
        {"technique T { pass P { Texture[0] = <nothing>; } }",
         "memory(1,24): error X3091: undeclared identifier 'nothing'"},
        {"float f;\ntechnique T { pass P { Texture[0] = <f>; } }",
         "memory(2,24): error X3091: 'f' is not a variable of a type state 'Texture' accepts"},
        {"float4 PS() : COLOR0 { return 1; }\n"
         "technique T { pass P { VertexShader = compile ps_2_0 PS(); } }",
         "memory(2,24): error X3092: profile 'ps_2_0' does not make a vertex shader"},
        {"sampler s = sampler_state { ZEnable = TRUE; };",
         "memory(1,29): error X3088: unknown state 'ZEnable'"},
        {"float4 PS() : COLOR0 { return missing; }\n"
         "technique T { pass P { PixelShader = compile ps_2_0 PS(); } }",
         "memory(1,31): error X3004: undeclared identifier 'missing'"},
    };
    for (const Case& c : cases) {
        std::string messages;
        HRESULT hr = LoadSource(c.source, &messages);
        EXPECT_TRUE(FAILED(hr)) << c.source;
        EXPECT_EQ(m_effect, nullptr);
        // Only as many characters as the expected text has are compared, so whatever follows in
        // the message may change freely. A shorter message is taken whole and fails the
        // comparison.
        EXPECT_EQ(messages.substr(0, std::strlen(c.expected)), c.expected) << messages;
        // The checks above do not stop the loop. Should a source load after all, its effect is
        // released here before the next case uses the same m_effect.
        if (m_effect) {
            m_effect->Release();
            m_effect = nullptr;
        }
    }
}

TEST_F(EffectCreation, ChecksItsArguments) {
    // The array includes the terminating zero, which is why the calls below pass sizeof(source) -
    // 1 as the length of the text.
    const char source[] = "float f;";
    EXPECT_EQ(D3DXCreateEffect(nullptr, source, sizeof(source) - 1, nullptr, nullptr, 0, nullptr,
                               &m_effect, nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXCreateEffect(m_device, source, sizeof(source) - 1, nullptr, nullptr, 0, nullptr,
                               nullptr, nullptr),
              D3DERR_INVALIDCALL);
    // A null source is paired with a non-zero length, so the refusal has to come from the pointer
    // and not from an empty input.
    EXPECT_EQ(
        D3DXCreateEffect(m_device, nullptr, 10, nullptr, nullptr, 0, nullptr, &m_effect, nullptr),
        D3DERR_INVALIDCALL);
    // Effect pools are not part of this platform: refused, never ignored.
    auto* pool = reinterpret_cast<LPD3DXEFFECTPOOL>(&m_device);
    // The pool argument is only the address of m_device cast to the pool type. It serves as a
    // non-null value, and the case depends on the call refusing it without using it as a pool.
    EXPECT_EQ(D3DXCreateEffect(m_device, source, sizeof(source) - 1, nullptr, nullptr, 0, pool,
                               &m_effect, nullptr),
              E_NOTIMPL);
    EXPECT_EQ(m_effect, nullptr);
}

TEST_F(EffectCreation, DefinesReachThePreprocessor) {
    // Without the define the #error line would stop the load, so success already shows that SIZE
    // reached the conditional. The value check then shows that its text, 2.5, was substituted into
    // the initializer.
    const char source[] = "#ifndef SIZE\n#error no size\n#endif\nfloat f = SIZE;";
    // The pair of null pointers ends the list, since the call receives no count of the macros.
    D3DXMACRO defines[] = {{"SIZE", "2.5"}, {nullptr, nullptr}};
    ASSERT_EQ(D3DXCreateEffect(m_device, source, sizeof(source) - 1, defines, nullptr, 0, nullptr,
                               &m_effect, nullptr),
              D3D_OK);
    float f = 0;
    EXPECT_EQ(m_effect->GetFloat("f", &f), D3D_OK);
    EXPECT_EQ(f, 2.5f);
}

// An include handler serving one file from memory, counting what it is asked.
class MemoryInclude : public ID3DXInclude {
public:
    // Takes the text by value and moves it into the member. Open hands out pointers into that
    // member, so the handler has to outlive the creation call that uses it.
    explicit MemoryInclude(std::string text) : m_text(std::move(text)) {}
    // Hands out a pointer to the stored text without copying it, with the length given separately.
    // Names other than virtual.fxh fail with E_FAIL and leave the outputs and the count of open
    // files unchanged.
    HRESULT Open(D3DXINCLUDE_TYPE, LPCSTR name, LPCVOID, LPCVOID* data, UINT* bytes) override {
        // The name is recorded before it is checked, so refused names appear in the list too. The
        // test of the absent file reads its name from there.
        m_opened.push_back(name);
        if (std::string(name) != "virtual.fxh")
            return E_FAIL;
        *data = m_text.data();
        *bytes = static_cast<UINT>(m_text.size());
        // Counted only on the successful path, because a failed Open has no matching Close.
        ++m_open;
        return S_OK;
    }
    // Checks that the pointer coming back is the one Open gave out, then lowers the count. It
    // frees nothing, since the text belongs to m_text.
    HRESULT Close(LPCVOID data) override {
        EXPECT_EQ(data, m_text.data());
        --m_open;
        return S_OK;
    }
    // Must not be changed between Open and Close, because the data pointer given to the caller
    // points into it.
    std::string m_text;
    // The requested names in the order they were asked for, whether or not they could be served.
    std::vector<std::string> m_opened;
    // Opens minus closes. It is 0 again once each successful Open has been matched by a Close.
    int m_open = 0;
};

TEST_F(EffectCreation, IncludesResolveRelativeToTheIncludingFile) {
    // The load succeeds only if the file named in include.fx is found. The checks below then look
    // at one parameter that comes from that included file and at the function PS, so both the
    // declarations and the code are seen to have arrived.
    ASSERT_EQ(Load("include.fx"), D3D_OK);
    D3DXVECTOR4 v;
    EXPECT_EQ(m_effect->GetVector("vBase", &v), D3D_OK) << "declared in the included file";
    EXPECT_EQ(v.y, 0.5f);
    EXPECT_NE(m_effect->GetFunctionByName("PS"), nullptr);
}

TEST_F(EffectCreation, AnIncludeHandlerSuppliesTheFiles) {
    MemoryInclude include("float fFromHandler = 4.0;\n");
    // The second declaration uses a variable from the included text as its initializer, so the
    // source compiles only if the handler's text was inserted ahead of it.
    const std::string source = "#include \"virtual.fxh\"\nfloat fOwn = fFromHandler;\n";
    ID3DXBuffer* errors = nullptr;
    ASSERT_EQ(D3DXCreateEffect(m_device, source.data(), static_cast<UINT>(source.size()), nullptr,
                               &include, 0, nullptr, &m_effect, &errors),
              D3D_OK)
        << BufferText(errors);
    float f = 0;
    EXPECT_EQ(m_effect->GetFloat("fFromHandler", &f), D3D_OK);
    EXPECT_EQ(f, 4.0f);
    EXPECT_EQ(include.m_open, 0) << "every opened file is closed";
    // The first effect is released here because the second creation below uses the same m_effect
    // as its output.
    m_effect->Release();
    m_effect = nullptr;

    const std::string missing = "#include \"absent.fxh\"\nfloat f;\n";
    EXPECT_TRUE(FAILED(D3DXCreateEffect(m_device, missing.data(), static_cast<UINT>(missing.size()),
                                        nullptr, &include, 0, nullptr, &m_effect, &errors)));
    // The text is copied into a string before the buffer is released, so the checks after the
    // release do not read freed memory.
    std::string text = BufferText(errors);
    if (errors)
        errors->Release();
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(memory\(1,\d+\): error X1507: )"))) << text;
    EXPECT_EQ(include.m_opened.back(), "absent.fxh");
}

// Sampler blocks without sampler_state, the later models' state objects and techniques load;
// what these devices cannot use is left out and the rest applies.
TEST_F(EffectCreation, StateBlocksAndObjectsOfLaterModelsLoad) {
    // The two samplers are written in the two styles under test: a block without sampler_state,
    // and a SamplerState with a combined filter. PS adds a sample from each, so both take up a
    // sampler register. Ten and Eleven are techniques of later models and Nine is the one these
    // devices can run.
    const std::string source = R"(
texture tex;
sampler plain { Texture = <tex>; MinFilter = POINT; AddressU = MIRROR; };
SamplerState later { Filter = MIN_MAG_MIP_POINT; MinLOD = 0; AddressV = CLAMP; };
BlendState blend { BlendEnable[0] = TRUE; };
DepthStencilState depth { DepthEnable = FALSE; };
RasterizerState raster { CullMode = None; };
float4 PS(float2 uv : TEXCOORD0) : COLOR0 { return tex2D(plain, uv) + tex2D(later, uv); }
technique10 Ten { pass P { SetBlendState(blend, float4(0, 0, 0, 0), 0xFFFFFFFF); } }
fxgroup Group { technique11 Eleven { pass { } } }
technique Nine { pass P { PixelShader = compile ps_2_0 PS(); } }
)";
    std::string messages;
    ASSERT_EQ(LoadSource(source, &messages), D3D_OK) << messages;
    D3DXEFFECT_DESC desc{};
    ASSERT_EQ(m_effect->GetDesc(&desc), D3D_OK);
    // Of Ten, Eleven and Nine only Nine counts. Because the others are left out, Begin below runs
    // Nine without a call to SetTechnique.
    EXPECT_EQ(desc.Techniques, 1u);
    EXPECT_EQ(desc.Parameters, 3u) << "tex, plain and later; the state objects are not parameters";
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(
        m_device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
        D3D_OK);
    ASSERT_EQ(m_effect->SetTexture("tex", texture), D3D_OK);
    ASSERT_EQ(m_effect->Begin(nullptr, 0), D3D_OK);
    ASSERT_EQ(m_effect->Pass(0), D3D_OK);
    DWORD v = 0;
    // The checks expect plain on sampler 0 and later on sampler 1. Each register is tested through
    // a state that only its own block gives: MIRROR for AddressU comes from plain, CLAMP for
    // AddressV from later.
    EXPECT_EQ(m_device->GetSamplerState(0, D3DSAMP_MINFILTER, &v), D3D_OK);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTEXF_POINT));
    EXPECT_EQ(m_device->GetSamplerState(0, D3DSAMP_ADDRESSU, &v), D3D_OK);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTADDRESS_MIRROR));
    EXPECT_EQ(m_device->GetSamplerState(1, D3DSAMP_ADDRESSV, &v), D3D_OK);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTADDRESS_CLAMP));
    // GetTexture adds a reference to the texture it returns, so the test releases it after the
    // comparison. Otherwise the final Release could not return 0.
    IDirect3DBaseTexture9* bound = nullptr;
    EXPECT_EQ(m_device->GetTexture(0, &bound), D3D_OK);
    EXPECT_EQ(bound, texture);
    if (bound)
        bound->Release();
    EXPECT_EQ(m_effect->End(), D3D_OK);
    // The parameter is cleared while the texture still exists, so the effect no longer refers to
    // it when the test gives up its own reference.
    EXPECT_EQ(m_effect->SetTexture("tex", nullptr), D3D_OK);
    EXPECT_EQ(texture->Release(), 0u);
}

// A texture sampled as a texture object has the sampler register named after it: a pass binds
// the texture and the sampler state's states there, follows the texture while applied, and End
// puts the stage's texture and states back.
TEST_F(EffectCreation, TextureObjectsAreBoundToTheirSamplerRegisters) {
    // The texture and the sampler state are separate objects here and meet only in t.Sample(s,
    // uv). The register that results has to receive the texture from t and the filter, address
    // mode and anisotropy from s.
    const std::string source = R"(
Texture2D t;
SamplerState s { Filter = MIN_MAG_MIP_POINT; AddressU = CLAMP; MaxAnisotropy = 3; };
float4 PS(float2 uv : TEXCOORD0) : COLOR0 { return t.Sample(s, uv); }
technique T { pass P { PixelShader = compile ps_3_0 PS(); } }
)";
    std::string messages;
    ASSERT_EQ(LoadSource(source, &messages), D3D_OK) << messages;
    IDirect3DTexture9* first = nullptr;
    IDirect3DTexture9* second = nullptr;
    for (IDirect3DTexture9** t : {&first, &second})
        ASSERT_EQ(m_device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t, nullptr),
                  D3D_OK);
    // Returns the texture on stage 0 after giving back the reference GetTexture added. The pointer
    // is meant for comparison only, and it stays valid because the test holds first and second
    // itself.
    auto bound = [&]() {
        IDirect3DBaseTexture9* texture = nullptr;
        EXPECT_EQ(m_device->GetTexture(0, &texture), D3D_OK);
        if (texture)
            texture->Release();
        return texture;
    };
    ASSERT_EQ(m_effect->SetTexture("t", first), D3D_OK);
    ASSERT_EQ(m_effect->Begin(nullptr, 0), D3D_OK);
    ASSERT_EQ(m_effect->Pass(0), D3D_OK);
    EXPECT_EQ(bound(), first);
    // CLAMP and 3 both differ from the device defaults, WRAP and 1, so these reads can pass only
    // if the pass applied the states of s.
    DWORD v = 0;
    EXPECT_EQ(m_device->GetSamplerState(0, D3DSAMP_ADDRESSU, &v), D3D_OK);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTADDRESS_CLAMP));
    EXPECT_EQ(m_device->GetSamplerState(0, D3DSAMP_MAXANISOTROPY, &v), D3D_OK);
    EXPECT_EQ(v, 3u);
    // No second call to Pass follows. Setting the parameter is itself what has to rebind stage 0
    // while the pass is active.
    ASSERT_EQ(m_effect->SetTexture("t", second), D3D_OK);
    EXPECT_EQ(bound(), second) << "a texture set while the pass is applied reaches the device";
    EXPECT_EQ(m_effect->End(), D3D_OK);
    // Nothing was bound to stage 0 before Begin, so the value to return to is null, and not first,
    // which the pass bound before second replaced it. The address mode goes back to WRAP in the
    // same way.
    EXPECT_EQ(bound(), nullptr) << "End puts the stage's texture back";
    EXPECT_EQ(m_device->GetSamplerState(0, D3DSAMP_ADDRESSU, &v), D3D_OK);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTADDRESS_WRAP));
    EXPECT_EQ(m_effect->SetTexture("t", nullptr), D3D_OK);
    EXPECT_EQ(first->Release(), 0u);
    EXPECT_EQ(second->Release(), 0u);
}

// A bool parameter that decides a real branch lives in a bool register: the pass uploads it
// there and follows it.
TEST_F(EffectCreation, BoolParametersOfRealBranchesGoToBoolRegisters) {
    // The shader has one bool parameter and it decides an if, so the test expects it in bool
    // register 0. The initializer is true, the opposite of what the test first writes to that
    // register.
    const std::string source = R"(
bool bLit = true;
float4 PS(float4 c : COLOR0) : COLOR0 { float4 r = c; if (bLit) r *= 2; return r; }
technique T { pass P { PixelShader = compile ps_3_0 PS(); } }
)";
    std::string messages;
    ASSERT_EQ(LoadSource(source, &messages), D3D_OK) << messages;
    // Reads two registers and returns the first. The array starts with 7, which is neither TRUE
    // nor FALSE, so a read that wrote nothing would fail the comparison in either direction.
    auto reg = [&]() {
        BOOL b[2] = {7, 7};
        EXPECT_EQ(m_device->GetPixelShaderConstantB(0, b, 2), D3D_OK);
        return b[0];
    };
    // The register is set to FALSE before Begin for two reasons: the default TRUE can then come
    // only from the pass, and End has a known value to put back. The temporary array lives until
    // the end of the full statement, which is long enough for the call.
    ASSERT_EQ(m_device->SetPixelShaderConstantB(0, std::array<BOOL, 1>{FALSE}.data(), 1), D3D_OK);
    ASSERT_EQ(m_effect->Begin(nullptr, 0), D3D_OK);
    ASSERT_EQ(m_effect->Pass(0), D3D_OK);
    EXPECT_EQ(reg(), TRUE) << "the default";
    ASSERT_EQ(m_effect->SetBool("bLit", FALSE), D3D_OK);
    EXPECT_EQ(reg(), FALSE);
    // The parameter ends on TRUE inside the pass. The FALSE expected after End can therefore only
    // be the value saved from before, not a leftover of the last SetBool.
    ASSERT_EQ(m_effect->SetBool("bLit", TRUE), D3D_OK);
    EXPECT_EQ(reg(), TRUE);
    EXPECT_EQ(m_effect->End(), D3D_OK);
    EXPECT_EQ(reg(), FALSE) << "End puts the register back";
}

TEST_F(EffectCreation, TheEffectHoldsItsDeviceUntilReleased) {
    // AddRef followed by Release leaves the count as it was, and Release returns that count. This
    // is how the test reads the number of references without changing it, here and twice more
    // below.
    m_device->AddRef();
    const ULONG before = m_device->Release();
    ASSERT_EQ(Load("contract.fx"), D3D_OK);
    m_device->AddRef();
    // Only an increase is asserted, not its size, because each shader object the effect creates
    // may add a device reference of its own.
    EXPECT_GT(m_device->Release(), before) << "the effect and its shaders hold the device";
    IDirect3DDevice9* device = nullptr;
    EXPECT_EQ(m_effect->GetDevice(&device), D3D_OK);
    EXPECT_EQ(device, m_device);
    // GetDevice adds a reference for its caller. If it were kept, the last comparison with the
    // starting count would be off by one.
    device->Release();
    EXPECT_EQ(m_effect->Release(), 0u);
    m_effect = nullptr;
    // With the effect gone, the count must be exactly the starting one, which shows that neither
    // the effect nor its shaders left a device reference behind.
    m_device->AddRef();
    EXPECT_EQ(m_device->Release(), before);
}

// ---- parameters -----------------------------------------------------------------------------

using EffectParameters = EffectDeviceTest;

TEST_F(EffectParameters, HaveTheirShapesSemanticsAndAnnotations) {
    ASSERT_EQ(Load("parameters.fx"), D3D_OK);
    // One row of expected description fields per parameter. A null semantic means that the
    // parameter must report none. Zero elements marks a parameter that is not an array, so vArray
    // has 3 and a plain vector has 0.
    struct Case {
        const char* name;
        D3DXPARAMETER_CLASS cls;
        D3DXPARAMETER_TYPE type;
        UINT rows, columns, elements;
        const char* semantic;
        UINT annotations, members;
    };
    // The rows must stay in the order in which parameters.fx declares the parameters, because the
    // loop also compares each one with GetParameter at the same index. The 8 columns of light
    // count the scalars of its three members together.
    const Case cases[] = {
        {"mWorld", D3DXPC_MATRIX_COLUMNS, D3DXPT_FLOAT, 4, 4, 0, "WORLD", 2, 0},
        {"mRows", D3DXPC_MATRIX_ROWS, D3DXPT_FLOAT, 4, 3, 0, nullptr, 0, 0},
        {"vColor", D3DXPC_VECTOR, D3DXPT_FLOAT, 1, 4, 0, "DIFFUSE", 0, 0},
        {"vArray", D3DXPC_VECTOR, D3DXPT_FLOAT, 1, 3, 3, nullptr, 0, 0},
        {"fScale", D3DXPC_SCALAR, D3DXPT_FLOAT, 1, 1, 0, nullptr, 0, 0},
        {"iCount", D3DXPC_SCALAR, D3DXPT_INT, 1, 1, 0, nullptr, 0, 0},
        {"bEnabled", D3DXPC_SCALAR, D3DXPT_BOOL, 1, 1, 0, nullptr, 0, 0},
        {"sName", D3DXPC_OBJECT, D3DXPT_STRING, 1, 1, 0, nullptr, 0, 0},
        {"tDiffuse", D3DXPC_OBJECT, D3DXPT_TEXTURE, 1, 1, 0, nullptr, 1, 0},
        {"light", D3DXPC_STRUCT, D3DXPT_VOID, 1, 8, 0, nullptr, 0, 3},
        {"DiffuseSampler", D3DXPC_OBJECT, D3DXPT_SAMPLER, 1, 1, 0, nullptr, 0, 0},
    };
    D3DXEFFECT_DESC effect{};
    ASSERT_EQ(m_effect->GetDesc(&effect), D3D_OK);
    // Comparing the total with the table makes the table complete: a parameter added to
    // parameters.fx without a row here fails at this line.
    EXPECT_EQ(effect.Parameters, std::size(cases));
    EXPECT_EQ(effect.Techniques, 1u);
    for (UINT i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        D3DXHANDLE h = m_effect->GetParameterByName(nullptr, c.name);
        ASSERT_NE(h, nullptr) << c.name;
        EXPECT_EQ(m_effect->GetParameter(nullptr, i), h) << "declaration order: " << c.name;
        D3DXPARAMETER_DESC d{};
        ASSERT_EQ(m_effect->GetParameterDesc(h, &d), D3D_OK);
        EXPECT_STREQ(d.Name, c.name);
        EXPECT_EQ(d.Class, c.cls) << c.name;
        EXPECT_EQ(d.Type, c.type) << c.name;
        EXPECT_EQ(d.Rows, c.rows) << c.name;
        EXPECT_EQ(d.Columns, c.columns) << c.name;
        EXPECT_EQ(d.Elements, c.elements) << c.name;
        // A missing semantic is reported as a null pointer and not as an empty string, so the two
        // cases need different comparisons.
        if (c.semantic) {
            EXPECT_STREQ(d.Semantic, c.semantic) << c.name;
        } else {
            EXPECT_EQ(d.Semantic, nullptr) << c.name;
        }
        EXPECT_EQ(d.Annotations, c.annotations) << c.name;
        EXPECT_EQ(d.StructMembers, c.members) << c.name;
    }
    EXPECT_EQ(m_effect->GetParameterByName(nullptr, "nothing"), nullptr);
    EXPECT_EQ(m_effect->GetParameterByName(nullptr, "kHidden"), nullptr) << "static globals";
    // The table size is one past the last valid index, and the lookup must answer null there
    // instead of failing in some other way.
    EXPECT_EQ(m_effect->GetParameter(nullptr, std::size(cases)), nullptr);
    // The file declares the semantic as WORLD and the lookup asks for "world", so searching by
    // semantic ignores case. Technique names, in contrast, keep theirs.
    EXPECT_EQ(m_effect->GetParameterBySemantic(nullptr, "world"),
              m_effect->GetParameterByName(nullptr, "mWorld"));

    D3DXHANDLE world = m_effect->GetParameterByName(nullptr, "mWorld");
    LPCSTR text = nullptr;
    // An annotation is reached through the handle of what it is attached to and then read with the
    // same getters as a parameter. The checks below do the same for a technique and for a pass.
    EXPECT_EQ(m_effect->GetString(m_effect->GetAnnotationByName(world, "UIName"), &text), D3D_OK);
    EXPECT_STREQ(text, "world");
    INT order = 0;
    // Annotations are indexed from 0. Index 1 is the second and last one of mWorld, so index 2
    // must give null.
    EXPECT_EQ(m_effect->GetInt(m_effect->GetAnnotation(world, 1), &order), D3D_OK);
    EXPECT_EQ(order, 2);
    EXPECT_EQ(m_effect->GetAnnotation(world, 2), nullptr);
    D3DXHANDLE technique = m_effect->GetTechniqueByName("Main");
    EXPECT_EQ(m_effect->GetString(m_effect->GetAnnotationByName(technique, "Description"), &text),
              D3D_OK);
    EXPECT_STREQ(text, "the main technique");
    // Starts as TRUE, the opposite of the expected value, so the check fails if GetBool leaves the
    // output alone.
    BOOL blend = TRUE;
    EXPECT_EQ(m_effect->GetBool(
                  m_effect->GetAnnotationByName(m_effect->GetPass(technique, 0), "Blend"), &blend),
              D3D_OK);
    EXPECT_FALSE(blend);
    // An annotation is not a parameter of the effect.
    EXPECT_EQ(m_effect->GetParameterByName(nullptr, "UIName"), nullptr);
}

TEST_F(EffectParameters, StartWithTheirDefaults) {
    ASSERT_EQ(Load("parameters.fx"), D3D_OK);
    D3DXMATRIX m;
    ASSERT_EQ(m_effect->GetMatrix("mWorld", &m), D3D_OK);
    // The matrix is not symmetric: 4, 5, 6 stand in the last row and zeros in the last column. A
    // default stored in the wrong orientation would therefore be noticed.
    const float world[16] = {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 4, 5, 6, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m.m[i / 4][i % 4], world[i]) << i;
    ASSERT_EQ(m_effect->GetMatrix("mRows", &m), D3D_OK);
    for (int r = 0; r < 4; ++r) {
        // The 4x3 default counts from 1 to 12 along the rows, so row 2, column 1 holds 3 * 2 + 1 +
        // 1 = 8. The fourth column does not exist in the parameter and has to read as 0.
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(m.m[r][c], c < 3 ? float(3 * r + c + 1) : 0.0f) << r << "," << c;
    }
    D3DXVECTOR4 v;
    ASSERT_EQ(m_effect->GetVector("vColor", &v), D3D_OK);
    EXPECT_EQ(v.x, 0.25f);
    EXPECT_EQ(v.w, 1.0f);
    // A name may carry an index or a member path in place of a handle. This one picks the second
    // float3 of the array, whose values are 4 to 6, and the fourth component that a float3 lacks
    // reads as 0.
    ASSERT_EQ(m_effect->GetVector("vArray[1]", &v), D3D_OK);
    EXPECT_EQ(v.x, 4.0f);
    EXPECT_EQ(v.z, 6.0f);
    EXPECT_EQ(v.w, 0.0f);
    ASSERT_EQ(m_effect->GetVector("light.colour", &v), D3D_OK);
    EXPECT_EQ(v.y, 1.0f);
    float f = 0;
    INT n = 0;
    BOOL b = FALSE;
    LPCSTR s = nullptr;
    EXPECT_EQ(m_effect->GetFloat("fScale", &f), D3D_OK);
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(m_effect->GetInt("iCount", &n), D3D_OK);
    EXPECT_EQ(n, 7);
    EXPECT_EQ(m_effect->GetBool("bEnabled", &b), D3D_OK);
    EXPECT_TRUE(b);
    EXPECT_EQ(m_effect->GetBool("light.on", &b), D3D_OK);
    EXPECT_TRUE(b);
    EXPECT_EQ(m_effect->GetString("sName", &s), D3D_OK);
    EXPECT_STREQ(s, "particles");
    // Starts as a non-null dummy, so the null result shows that GetTexture writes its output even
    // when the parameter holds no texture.
    IDirect3DBaseTexture9* texture = reinterpret_cast<IDirect3DBaseTexture9*>(1);
    EXPECT_EQ(m_effect->GetTexture("tDiffuse", &texture), D3D_OK);
    EXPECT_EQ(texture, nullptr);
}

TEST_F(EffectParameters, ValuesConvertAndRoundTrip) {
    ASSERT_EQ(Load("parameters.fx"), D3D_OK);
    float f = 0;
    INT n = 0;
    BOOL b = FALSE;
    // Writing a float to an int parameter drops the fraction instead of rounding: 2.75 is read
    // back as 2.
    EXPECT_EQ(m_effect->SetFloat("iCount", 2.75f), D3D_OK);
    EXPECT_EQ(m_effect->GetInt("iCount", &n), D3D_OK);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(m_effect->SetInt("fScale", 3), D3D_OK);
    EXPECT_EQ(m_effect->GetFloat("fScale", &f), D3D_OK);
    EXPECT_EQ(f, 3.0f);
    EXPECT_EQ(m_effect->SetInt("bEnabled", 0), D3D_OK);
    EXPECT_EQ(m_effect->GetBool("bEnabled", &b), D3D_OK);
    EXPECT_FALSE(b);
    // Conversion to bool tests for non-zero and does not go through an integer first. 0.5 becomes
    // TRUE and reads back as 1, where truncation would have made it 0.
    EXPECT_EQ(m_effect->SetFloat("bEnabled", 0.5f), D3D_OK);
    EXPECT_EQ(m_effect->GetInt("bEnabled", &n), D3D_OK);
    EXPECT_EQ(n, 1);

    const D3DXMATRIX m = Matrix(1.0f);
    D3DXMATRIX back;
    // The parameter now holds the transpose of m. Element [0][1] read back is m[1][0], which is 5
    // with Matrix(1.0f). Reading with GetMatrixTranspose turns it back, so the result must match m
    // byte for byte.
    EXPECT_EQ(m_effect->SetMatrixTranspose("mWorld", &m), D3D_OK);
    EXPECT_EQ(m_effect->GetMatrix("mWorld", &back), D3D_OK);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(back.m[i / 4][i % 4], m.m[i % 4][i / 4]) << i;
    EXPECT_EQ(m_effect->GetMatrixTranspose("mWorld", &back), D3D_OK);
    EXPECT_EQ(std::memcmp(&back, &m, sizeof(m)), 0);
    EXPECT_EQ(m_effect->SetMatrix("mRows", &m), D3D_OK); // a 4x3 takes the first three columns
    EXPECT_EQ(m_effect->GetMatrix("mRows", &back), D3D_OK);
    // Element [3][2] of the source is 15 and survives. Element [3][3] is 16 in the source but has
    // no place in a 4x3, so it comes back as 0.
    EXPECT_EQ(back.m[3][2], m.m[3][2]);
    EXPECT_EQ(back.m[3][3], 0.0f);

    const D3DXVECTOR4 vectors[3] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
    D3DXVECTOR4 read[3];
    // The array is passed as four-component vectors although its elements are float3. Each w is
    // dropped on the way in, while the following vectors still land in their own elements: the
    // third keeps z = 11.
    EXPECT_EQ(m_effect->SetVectorArray("vArray", vectors, 3), D3D_OK);
    EXPECT_EQ(m_effect->GetVectorArray("vArray", read, 3), D3D_OK);
    EXPECT_EQ(read[2].z, 11.0f);
    EXPECT_EQ(read[2].w, 0.0f) << "a float3 has no w";
    float raw[4] = {9, 8, 7, 6};
    EXPECT_EQ(m_effect->SetValue("vColor", raw, sizeof(raw)), D3D_OK);
    float rawBack[4] = {};
    EXPECT_EQ(m_effect->GetValue("vColor", rawBack, sizeof(rawBack)), D3D_OK);
    EXPECT_EQ(std::memcmp(raw, rawBack, sizeof(raw)), 0);
    // SetFloatArray on a struct spreads the eight numbers over its members in order. The last
    // number, 0, lands in light.on and turns its default of true into false.
    const float lightValues[8] = {1, 2, 3, 0.5f, 0.5f, 0.5f, 1, 0};
    EXPECT_EQ(m_effect->SetFloatArray("light", lightValues, 8), D3D_OK);
    EXPECT_EQ(m_effect->GetBool("light.on", &b), D3D_OK);
    EXPECT_FALSE(b);
    LPCSTR s = nullptr;
    EXPECT_EQ(m_effect->SetString("sName", "stars"), D3D_OK);
    EXPECT_EQ(m_effect->GetString("sName", &s), D3D_OK);
    EXPECT_STREQ(s, "stars");

    // Wrong shapes and unknown names are refused.
    const D3DXVECTOR4 one{1, 1, 1, 1};
    // Each refusal pairs a setter with a parameter of another class: a vector with a matrix, a
    // texture with a scalar, a float with a texture. An unknown name and a null handle give the
    // same error code as a wrong shape.
    EXPECT_EQ(m_effect->SetVector("mWorld", &one), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_effect->SetMatrix("vColor", &m), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_effect->SetTexture("fScale", nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_effect->SetFloat("tDiffuse", 1.0f), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_effect->SetFloat("nothing", 1.0f), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_effect->SetFloat(nullptr, 1.0f), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_effect->SetString("fScale", "x"), D3DERR_INVALIDCALL);
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    EXPECT_EQ(m_effect->GetVertexShader("fScale", &vs), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_effect->GetPixelShader("tDiffuse", &ps), D3DERR_INVALIDCALL);
}

// ---- techniques and passes ------------------------------------------------------------------

using EffectTechniques = EffectDeviceTest;

TEST_F(EffectTechniques, AreFoundByNameAndIndexWhateverTheKeywordsCase) {
    ASSERT_EQ(Load("states.fx"), D3D_OK);
    struct Case {
        const char* name;
        UINT passes;
    };
    // The order is that of the declarations in states.fx, since the loop compares each name with
    // GetTechnique at the same index. The pass counts are used again when third is begun below.
    const Case cases[] = {{"Blend", 2}, {"Second", 1}, {"third", 3}};
    for (UINT i = 0; i < std::size(cases); ++i) {
        D3DXHANDLE t = m_effect->GetTechniqueByName(cases[i].name);
        ASSERT_NE(t, nullptr) << cases[i].name;
        EXPECT_EQ(m_effect->GetTechnique(i), t);
        D3DXTECHNIQUE_DESC d{};
        EXPECT_EQ(m_effect->GetTechniqueDesc(t, &d), D3D_OK);
        EXPECT_STREQ(d.Name, cases[i].name);
        EXPECT_EQ(d.Passes, cases[i].passes);
    }
    EXPECT_EQ(m_effect->GetTechnique(3), nullptr);
    EXPECT_EQ(m_effect->GetTechniqueByName("TShader"), nullptr);
    EXPECT_EQ(m_effect->GetTechniqueByName("blend"), nullptr) << "names keep their case";
    // Without any SetTechnique, the current technique is the first in the file.
    EXPECT_EQ(m_effect->GetCurrentTechnique(), m_effect->GetTechnique(0));

    D3DXHANDLE blend = m_effect->GetTechnique(0);
    D3DXHANDLE lit = m_effect->GetPassByName(blend, "Lit");
    ASSERT_NE(lit, nullptr);
    EXPECT_EQ(m_effect->GetPass(blend, 1), lit);
    EXPECT_EQ(m_effect->GetPass(blend, 2), nullptr);
    D3DXPASS_DESC pd{};
    EXPECT_EQ(m_effect->GetPassDesc(lit, &pd), D3D_OK);
    EXPECT_STREQ(pd.Name, "Lit");
    // Lit assigns no vertex shader of its own, which the description shows as a null function
    // pointer.
    EXPECT_EQ(pd.pVertexShaderFunction, nullptr);

    EXPECT_EQ(m_effect->SetTechnique("third"), D3D_OK); // a name in place of a handle
    UINT passes = 0;
    EXPECT_EQ(m_effect->Begin(&passes, 0), D3D_OK);
    EXPECT_EQ(passes, 3u);
    // Passes are numbered from 0, so with three passes index 3 is the first invalid one.
    EXPECT_EQ(m_effect->Pass(3), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_effect->Begin(nullptr, 0), D3DERR_INVALIDCALL) << "already begun";
    EXPECT_EQ(m_effect->End(), D3D_OK);
    // Begin and End come strictly in pairs. A second Begin is refused while the first is open, and
    // a second End is refused once the first has closed it.
    EXPECT_EQ(m_effect->End(), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_effect->Pass(0), D3DERR_INVALIDCALL) << "outside Begin/End";
    EXPECT_EQ(m_effect->SetTechnique(nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_effect->SetTechnique("TShader"), D3DERR_INVALIDCALL);
    // The two refused calls above must leave the selection alone, so the current technique is
    // still the one chosen before Begin.
    EXPECT_EQ(m_effect->GetCurrentTechnique(), m_effect->GetTechniqueByName("third"));
}

TEST_F(EffectTechniques, AMissingTechniqueLeavesANullHandleAndTheFileLoads) {
    ASSERT_EQ(LoadSource("float4 vVector;\n"
                         "float4 PS() : COLOR0 { return vVector; }\n"
                         "technique Other { pass { PixelShader = compile ps_2_0 PS(); } }\n"),
              D3D_OK);
    D3DXHANDLE technique = m_effect->GetTechniqueByName("TShader");
    EXPECT_EQ(technique, nullptr);
    // The null handle from the failed lookup is passed on unchecked, as a caller might do. It must
    // be refused with an error code and without disturbing the technique the effect already has.
    EXPECT_EQ(m_effect->SetTechnique(technique), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_effect->GetParameterByName(nullptr, "mWVP"), nullptr);
    EXPECT_EQ(m_effect->SetMatrix(nullptr, nullptr), D3DERR_INVALIDCALL);
    // Begin and Pass still use the technique the effect starts with.
    EXPECT_EQ(m_effect->Begin(nullptr, 0), D3D_OK);
    EXPECT_EQ(m_effect->Pass(0), D3D_OK);
    EXPECT_EQ(m_effect->End(), D3D_OK);
}

// ---- what passes set, what End restores -----------------------------------------------------

// The device states the test effects touch, read into one list of named values.
struct Snapshot {
    // Each entry pairs a label for the failure message with the raw value in DWORDs. Two snapshots
    // are compared position by position, so the order in which entries are added is part of the
    // format.
    std::vector<std::pair<std::string, std::vector<DWORD>>> values;

    // Rounds the size up to whole DWORDs and copies the bytes. The vector starts zeroed, so
    // padding in the last DWORD compares equal. A 4-byte state takes one DWORD, a 16-byte constant
    // four, an 8-byte pointer two.
    void Add(std::string name, const void* data, size_t bytes) {
        std::vector<DWORD> v((bytes + 3) / 4);
        std::memcpy(v.data(), data, bytes);
        values.emplace_back(std::move(name), std::move(v));
    }
};

// The render states that snapshots cover. A state that a test effect starts to set must be added
// here, or a failure to restore it will go unnoticed.
const D3DRENDERSTATETYPE kTouchedRenderStates[] = {
    D3DRS_ALPHABLENDENABLE, D3DRS_SRCBLEND,  D3DRS_DESTBLEND,       D3DRS_BLENDOP,
    D3DRS_ZWRITEENABLE,     D3DRS_ZFUNC,     D3DRS_CULLMODE,        D3DRS_FILLMODE,
    D3DRS_ALPHAREF,         D3DRS_ALPHAFUNC, D3DRS_ALPHATESTENABLE, D3DRS_COLORWRITEENABLE,
    D3DRS_FOGSTART,         D3DRS_POINTSIZE, D3DRS_LIGHTING,        D3DRS_TEXTUREFACTOR,
    D3DRS_AMBIENT,          D3DRS_ZENABLE,   D3DRS_STENCILENABLE,   D3DRS_STENCILMASK,
    D3DRS_SHADEMODE,
};

// Reads the states in a fixed sequence, so that two calls give lists of the same length and order.
// The references that the device getters add are given back before returning, which leaves the
// reference counts as they were.
Snapshot TakeSnapshot(IDirect3DDevice9* d) {
    Snapshot s;
    for (D3DRENDERSTATETYPE rs : kTouchedRenderStates) {
        DWORD v = 0;
        EXPECT_EQ(d->GetRenderState(rs, &v), D3D_OK);
        s.Add("render state " + std::to_string(rs), &v, 4);
    }
    const D3DTEXTURESTAGESTATETYPE stages[] = {D3DTSS_COLOROP, D3DTSS_COLORARG1, D3DTSS_COLORARG2,
                                               D3DTSS_ALPHAOP};
    // One index serves both as texture stage and as sampler number, for stages 0 and 1, which are
    // the ones the first pass of states.fx writes to.
    for (DWORD stage = 0; stage < 2; ++stage) {
        for (D3DTEXTURESTAGESTATETYPE t : stages) {
            DWORD v = 0;
            EXPECT_EQ(d->GetTextureStageState(stage, t, &v), D3D_OK);
            s.Add("stage " + std::to_string(stage) + " state " + std::to_string(t), &v, 4);
        }
        const D3DSAMPLERSTATETYPE samplers[] = {D3DSAMP_MINFILTER, D3DSAMP_MAGFILTER,
                                                D3DSAMP_ADDRESSU, D3DSAMP_ADDRESSV};
        for (D3DSAMPLERSTATETYPE t : samplers) {
            DWORD v = 0;
            EXPECT_EQ(d->GetSamplerState(stage, t, &v), D3D_OK);
            s.Add("sampler " + std::to_string(stage) + " state " + std::to_string(t), &v, 4);
        }
        // The pointer value itself is stored, as bytes, so the comparison is about which texture
        // is bound and not about its contents. The snapshot keeps no reference to it.
        IDirect3DBaseTexture9* texture = nullptr;
        EXPECT_EQ(d->GetTexture(stage, &texture), D3D_OK);
        s.Add("texture " + std::to_string(stage), &texture, sizeof(texture));
        if (texture)
            texture->Release();
    }
    D3DLIGHT9 light{};
    EXPECT_EQ(d->GetLight(0, &light), D3D_OK);
    s.Add("light 0", &light, sizeof(light));
    BOOL enabled = FALSE;
    EXPECT_EQ(d->GetLightEnable(0, &enabled), D3D_OK);
    s.Add("light 0 enabled", &enabled, sizeof(enabled));
    D3DMATERIAL9 material{};
    EXPECT_EQ(d->GetMaterial(&material), D3D_OK);
    s.Add("material", &material, sizeof(material));
    D3DMATRIX m{};
    EXPECT_EQ(d->GetTransform(D3DTS_VIEW, &m), D3D_OK);
    s.Add("view", &m, sizeof(m));
    EXPECT_EQ(d->GetTransform(D3DTS_WORLD1, &m), D3D_OK);
    s.Add("world 1", &m, sizeof(m));
    float npatch = d->GetNPatchMode();
    s.Add("n-patch mode", &npatch, 4);
    float constants[16] = {};
    EXPECT_EQ(d->GetVertexShaderConstantF(8, constants, 4), D3D_OK);
    s.Add("vertex constants 8-11", constants, sizeof(constants));
    // The array is used again for one register, which overwrites only its first four floats. Add
    // has already copied the vertex constants, and the size of 16 bytes below leaves the old
    // values in the rest of the array out of the entry.
    EXPECT_EQ(d->GetPixelShaderConstantF(2, constants, 1), D3D_OK);
    s.Add("pixel constant 2", constants, 16);
    float plane[4] = {};
    EXPECT_EQ(d->GetClipPlane(0, plane), D3D_OK);
    s.Add("clip plane 0", plane, sizeof(plane));
    DWORD fvf = 0;
    EXPECT_EQ(d->GetFVF(&fvf), D3D_OK);
    s.Add("fvf", &fvf, 4);
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    EXPECT_EQ(d->GetVertexShader(&vs), D3D_OK);
    EXPECT_EQ(d->GetPixelShader(&ps), D3D_OK);
    s.Add("vertex shader", &vs, sizeof(vs));
    s.Add("pixel shader", &ps, sizeof(ps));
    if (vs)
        vs->Release();
    if (ps)
        ps->Release();
    return s;
}

// The sizes are asserted first because the loop indexes both lists with one counter. That
// assertion leaves only this function, so a calling test would carry on after it. Each differing
// entry is reported under its label.
void ExpectSame(const Snapshot& before, const Snapshot& after) {
    ASSERT_EQ(before.values.size(), after.values.size());
    for (size_t i = 0; i < before.values.size(); ++i)
        EXPECT_EQ(before.values[i].second, after.values[i].second) << before.values[i].first;
}

// Loads states.fx with two textures set and puts the device into a known state that differs from
// what the passes write. A test can then tell a value set by a pass from one that was there
// before, and a restored value from one left over.
class EffectPasses : public EffectDeviceTest {
protected:
    void SetUp() override {
        // The base class goes first, because everything below needs the device, and it is the base
        // fixture's helpers that load the effect.
        EffectDeviceTest::SetUp();
        ASSERT_EQ(Load("states.fx"), D3D_OK);
        ASSERT_EQ(
            m_device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &m_base, nullptr),
            D3D_OK);
        ASSERT_EQ(m_device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &m_detail,
                                          nullptr),
                  D3D_OK);
        ASSERT_EQ(m_effect->SetTexture("tBase", m_base), D3D_OK);
        ASSERT_EQ(m_effect->SetTexture("tDetail", m_detail), D3D_OK);
        // A baseline unlike every value the passes set, light 0 included.
        D3DLIGHT9 light{};
        // The second pass turns light 0 into a point light, so a directional one with its own
        // direction makes both the change and the restoration visible.
        light.Type = D3DLIGHT_DIRECTIONAL;
        light.Direction = {0, -1, 0};
        ASSERT_EQ(m_device->SetLight(0, &light), D3D_OK);
        ASSERT_EQ(m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
        ASSERT_EQ(m_device->SetRenderState(D3DRS_LIGHTING, TRUE), D3D_OK);
        // These values are chosen against what the first pass writes: ANISOTROPIC against LINEAR,
        // and ADD against MODULATE. The constant's -4 likewise stands against the 4 that the
        // second pass puts in the same component.
        ASSERT_EQ(m_device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC), D3D_OK);
        ASSERT_EQ(m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD), D3D_OK);
        float c[4] = {-1, -2, -3, -4};
        ASSERT_EQ(m_device->SetPixelShaderConstantF(2, c, 1), D3D_OK);
        ASSERT_EQ(m_device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE), D3D_OK);
    }
    // Takes things down in the reverse order of use: the effect, then the textures it referred to,
    // then the base fixture. Each Release has to return 0, so a reference leaked by any test on
    // this fixture shows up here.
    void TearDown() override {
        if (m_effect) {
            EXPECT_EQ(m_effect->Release(), 0u);
            m_effect = nullptr;
        }
        for (IDirect3DTexture9* texture : {m_base, m_detail}) {
            if (texture) {
                EXPECT_EQ(texture->Release(), 0u);
            }
        }
        EffectDeviceTest::TearDown();
    }
    DWORD RenderState(D3DRENDERSTATETYPE s) {
        DWORD v = 0;
        EXPECT_EQ(m_device->GetRenderState(s, &v), D3D_OK);
        return v;
    }
    DWORD StageState(DWORD stage, D3DTEXTURESTAGESTATETYPE s) {
        DWORD v = 0;
        EXPECT_EQ(m_device->GetTextureStageState(stage, s, &v), D3D_OK);
        return v;
    }
    DWORD SamplerState(DWORD sampler, D3DSAMPLERSTATETYPE s) {
        DWORD v = 0;
        EXPECT_EQ(m_device->GetSamplerState(sampler, s, &v), D3D_OK);
        return v;
    }
    // Returns the bound texture with the extra reference already given back. Callers may compare
    // the pointer but must not release it. It stays valid as long as the fixture holds the
    // texture.
    IDirect3DBaseTexture9* Texture(DWORD stage) {
        IDirect3DBaseTexture9* t = nullptr;
        EXPECT_EQ(m_device->GetTexture(stage, &t), D3D_OK);
        if (t)
            t->Release();
        return t;
    }

    IDirect3DTexture9* m_base = nullptr;
    IDirect3DTexture9* m_detail = nullptr;
};

TEST_F(EffectPasses, APassSetsEveryStateItAssigns) {
    ASSERT_EQ(m_effect->Begin(nullptr, 0), D3D_OK);
    ASSERT_EQ(m_effect->Pass(0), D3D_OK);
    struct Case {
        D3DRENDERSTATETYPE state;
        DWORD expected;
    };
    // FOGSTART and POINTSIZE are floats, so they are expected as bit patterns; 3.0f is 0x40400000.
    // CULLMODE expects the value that comes last in the pass, so assignments have to be applied in
    // the order they are written.
    const Case renderStates[] = {
        {D3DRS_ALPHABLENDENABLE, TRUE},
        {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
        {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
        {D3DRS_BLENDOP, D3DBLENDOP_ADD},
        {D3DRS_ZWRITEENABLE, FALSE},
        {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
        {D3DRS_CULLMODE, D3DCULL_CCW}, // the last of two assignments
        {D3DRS_FILLMODE, D3DFILL_WIREFRAME},
        {D3DRS_ALPHAREF, 128},
        {D3DRS_ALPHAFUNC, D3DCMP_GREATER},
        {D3DRS_ALPHATESTENABLE, TRUE},
        {D3DRS_COLORWRITEENABLE,
         D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_GREEN | D3DCOLORWRITEENABLE_BLUE},
        {D3DRS_FOGSTART, Bits(0.5f)},
        {D3DRS_POINTSIZE, Bits(3.0f)}, // from the parameter
        {D3DRS_LIGHTING, FALSE},       // from the parameter
        {D3DRS_TEXTUREFACTOR, 0x00804020},
    };
    for (const Case& c : renderStates)
        EXPECT_EQ(RenderState(c.state), c.expected) << "render state " << c.state;
    EXPECT_EQ(StageState(0, D3DTSS_COLOROP), D3DTOP_MODULATE);
    EXPECT_EQ(StageState(0, D3DTSS_COLORARG1), D3DTA_TEXTURE);
    EXPECT_EQ(StageState(0, D3DTSS_COLORARG2), D3DTA_DIFFUSE);
    EXPECT_EQ(StageState(1, D3DTSS_ALPHAOP), D3DTOP_DISABLE);
    EXPECT_EQ(StageState(1, D3DTSS_COLOROP), D3DTOP_SELECTARG2);
    EXPECT_EQ(Texture(0), m_base);
    EXPECT_EQ(SamplerState(0, D3DSAMP_MINFILTER), D3DTEXF_LINEAR);
    EXPECT_EQ(SamplerState(0, D3DSAMP_ADDRESSV), D3DTADDRESS_CLAMP);
    // Sampler[1] = <DetailSampler>: the sampler block's texture and states on stage 1.
    EXPECT_EQ(Texture(1), m_detail);
    EXPECT_EQ(SamplerState(1, D3DSAMP_MINFILTER), D3DTEXF_POINT);
    EXPECT_EQ(SamplerState(1, D3DSAMP_MAGFILTER), D3DTEXF_LINEAR);
    EXPECT_EQ(SamplerState(1, D3DSAMP_ADDRESSU), D3DTADDRESS_MIRROR);

    // The second pass starts without an End in between, as passes of one technique do. The states
    // checked from here on are those this pass adds.
    ASSERT_EQ(m_effect->Pass(1), D3D_OK);
    D3DLIGHT9 light{};
    EXPECT_EQ(m_device->GetLight(0, &light), D3D_OK);
    EXPECT_EQ(light.Type, D3DLIGHT_POINT);
    EXPECT_EQ(light.Diffuse.g, 0.5f);
    EXPECT_EQ(light.Diffuse.b, 0.25f);
    EXPECT_EQ(light.Position.z, 3.0f);
    EXPECT_EQ(light.Range, 100.0f);
    EXPECT_EQ(light.Attenuation0, 1.0f);
    BOOL enabled = FALSE;
    EXPECT_EQ(m_device->GetLightEnable(0, &enabled), D3D_OK);
    EXPECT_TRUE(enabled);
    D3DMATERIAL9 material{};
    EXPECT_EQ(m_device->GetMaterial(&material), D3D_OK);
    EXPECT_EQ(material.Diffuse.r, 0.5f);
    EXPECT_EQ(material.Power, 8.0f);
    // Each component is scaled by 255 and rounded, and alpha goes to the top byte: 0.25 gives
    // 63.75 and so 0x40, 0.5 gives 0x80, 0.75 gives 191.25 and so 0xBF, and 1 gives 0xFF.
    EXPECT_EQ(RenderState(D3DRS_AMBIENT), 0xFF4080BFu); // (0.25, 0.5, 0.75, 1) as a colour
    D3DMATRIX view{};
    EXPECT_EQ(m_device->GetTransform(D3DTS_VIEW, &view), D3D_OK);
    EXPECT_EQ(view._43, 5.0f);
    EXPECT_EQ(m_device->GetTransform(D3DTS_WORLD1, &view), D3D_OK);
    EXPECT_EQ(view._43, 5.0f);
    EXPECT_EQ(m_device->GetNPatchMode(), 2.0f);
    float constants[16] = {};
    // Four registers are read from register 8 on. Index 14 is the third component of the fourth
    // one, that is register 8 + 14 / 4 = 11, which holds the matrix's translation of 5 along z.
    EXPECT_EQ(m_device->GetVertexShaderConstantF(8, constants, 4), D3D_OK);
    EXPECT_EQ(constants[14], 5.0f) << "register 11 holds the last row";
    EXPECT_EQ(constants[0], 1.0f);
    EXPECT_EQ(m_device->GetPixelShaderConstantF(2, constants, 1), D3D_OK);
    EXPECT_EQ(constants[3], 4.0f);
    float plane[4] = {};
    EXPECT_EQ(m_device->GetClipPlane(0, plane), D3D_OK);
    EXPECT_EQ(plane[3], -2.0f);
    DWORD fvf = 0;
    EXPECT_EQ(m_device->GetFVF(&fvf), D3D_OK);
    EXPECT_EQ(fvf, static_cast<DWORD>(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1));
    EXPECT_EQ(m_effect->End(), D3D_OK);
}

TEST_F(EffectDeviceTest, FlagValuesCombineWithABar) {
    ASSERT_EQ(LoadSource("technique T { pass P {\n"
                         "    ColorWriteEnable = Red | Green | Blue;\n"
                         "    FVF = XYZ | Normal | Tex1;\n"
                         "    ColorArg1[0] = Texture | Complement;\n"
                         "} }\n"),
              D3D_OK);
    // With state saving switched off, the values the pass sets stay on the device after End. That
    // is why this test can read them once the effect is closed.
    ASSERT_EQ(m_effect->Begin(nullptr, D3DXFX_DONOTSAVESTATE), D3D_OK);
    ASSERT_EQ(m_effect->Pass(0), D3D_OK);
    ASSERT_EQ(m_effect->End(), D3D_OK);
    DWORD v = 0;
    EXPECT_EQ(m_device->GetRenderState(D3DRS_COLORWRITEENABLE, &v), D3D_OK);
    EXPECT_EQ(v, static_cast<DWORD>(D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_GREEN |
                                    D3DCOLORWRITEENABLE_BLUE));
    EXPECT_EQ(m_device->GetFVF(&v), D3D_OK);
    EXPECT_EQ(v, static_cast<DWORD>(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1));
    EXPECT_EQ(m_device->GetTextureStageState(0, D3DTSS_COLORARG1, &v), D3D_OK);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTA_TEXTURE | D3DTA_COMPLEMENT));
}

// Integers above 2^24 are not representable as floats; colours, masks and int parameters
// must keep every bit from the literal to the device.
TEST_F(EffectDeviceTest, IntegerStateValuesKeepAll32Bits) {
    // 16777217 is 2^24 + 1, which a float would round to 16777216. 4294967293 does not fit a
    // signed int and must arrive as 0xFFFFFFFD. The masks have low bits that a float would lose as
    // well. AlphaRef = 1 covers a small value on the same path.
    ASSERT_EQ(LoadSource("int mask = 0x7FFFFFF3;\n"
                         "int big = 16777217;\n"
                         "int low = -2147483647;\n"
                         "texture t;\n"
                         "sampler s = sampler_state { Texture = <t>; BorderColor = 0x80FF00FF; };\n"
                         "technique T { pass P {\n"
                         "    TextureFactor = 0xFF808080;\n"
                         "    StencilMask = 0x7FFFFFF0;\n"
                         "    StencilWriteMask = 4294967293;\n"
                         "    StencilRef = 16777217;\n"
                         "    AlphaRef = 1;\n"
                         "    Sampler[0] = (s);\n"
                         "} }\n"),
              D3D_OK);
    struct ParamCase {
        const char* name;
        INT expected;
    };
    // Each parameter is read twice: GetInt goes through the typed getter and GetValue copies the
    // stored bytes. Agreement of both shows that the value was stored exactly and not merely
    // converted back to something close.
    for (const ParamCase& c : {ParamCase{"mask", 0x7FFFFFF3}, ParamCase{"big", 16777217},
                               ParamCase{"low", -2147483647}}) {
        INT i = 0;
        EXPECT_EQ(m_effect->GetInt(c.name, &i), D3D_OK) << c.name;
        EXPECT_EQ(i, c.expected) << c.name;
        INT raw = 0;
        EXPECT_EQ(m_effect->GetValue(c.name, &raw, sizeof(raw)), D3D_OK) << c.name;
        EXPECT_EQ(raw, c.expected) << c.name;
    }
    ASSERT_EQ(m_effect->Begin(nullptr, D3DXFX_DONOTSAVESTATE), D3D_OK);
    ASSERT_EQ(m_effect->Pass(0), D3D_OK);
    ASSERT_EQ(m_effect->End(), D3D_OK);
    struct StateCase {
        D3DRENDERSTATETYPE state;
        DWORD expected;
    };
    for (const StateCase& c :
         {StateCase{D3DRS_TEXTUREFACTOR, 0xFF808080u}, StateCase{D3DRS_STENCILMASK, 0x7FFFFFF0u},
          StateCase{D3DRS_STENCILWRITEMASK, 0xFFFFFFFDu}, StateCase{D3DRS_STENCILREF, 16777217u},
          StateCase{D3DRS_ALPHAREF, 1u}}) {
        DWORD v = 0;
        EXPECT_EQ(m_device->GetRenderState(c.state, &v), D3D_OK) << c.state;
        EXPECT_EQ(v, c.expected) << "render state " << c.state;
    }
    // The border colour takes a longer way than the render states: it is written in the sampler
    // block and reaches sampler 0 through the pass's Sampler[0] assignment. Its top bit is set, so
    // it also exceeds the signed range.
    DWORD border = 0;
    EXPECT_EQ(m_device->GetSamplerState(0, D3DSAMP_BORDERCOLOR, &border), D3D_OK);
    EXPECT_EQ(border, 0x80FF00FFu);
}

TEST_F(EffectPasses, EndRestoresEveryStateThePassesChanged) {
    // Taken once, ahead of all three techniques. Each is compared with this same starting state,
    // so a state that one technique fails to restore cannot become the accepted baseline of the
    // next.
    const Snapshot before = TakeSnapshot(m_device);
    for (const char* technique : {"Blend", "Second", "third"}) {
        ASSERT_EQ(m_effect->SetTechnique(technique), D3D_OK);
        UINT passes = 0;
        ASSERT_EQ(m_effect->Begin(&passes, 0), D3D_OK);
        // All passes run inside one Begin and End. End therefore has to go back to the values from
        // before Begin, not to those that an earlier pass had set.
        for (UINT p = 0; p < passes; ++p)
            ASSERT_EQ(m_effect->Pass(p), D3D_OK);
        ASSERT_EQ(m_effect->End(), D3D_OK);
        ExpectSame(before, TakeSnapshot(m_device));
    }
}

TEST_F(EffectPasses, EndLeavesStatesNoPassTouches) {
    ASSERT_EQ(m_effect->Begin(nullptr, 0), D3D_OK);
    ASSERT_EQ(m_effect->Pass(0), D3D_OK);
    // These two changes come from the application while a pass is active, and no pass assigns
    // either of them. End must restore what the effect changed and leave these in place, so a
    // blanket restore of the whole device state would fail here.
    ASSERT_EQ(m_device->SetRenderState(D3DRS_DITHERENABLE, TRUE), D3D_OK);
    ASSERT_EQ(m_device->SetTexture(D3DDMAPSAMPLER, m_base), D3D_OK);
    ASSERT_EQ(m_effect->End(), D3D_OK);
    EXPECT_EQ(RenderState(D3DRS_DITHERENABLE), static_cast<DWORD>(TRUE));
    EXPECT_EQ(Texture(D3DDMAPSAMPLER), m_base);
    // End does not undo this binding, which the test made itself, so it is cleared by hand before
    // the fixture releases the texture.
    EXPECT_EQ(m_device->SetTexture(D3DDMAPSAMPLER, nullptr), D3D_OK);
}

TEST_F(EffectPasses, BeginFlagsLeaveTheirStatesUnsaved) {
    // Nothing is saved under this flag, so the CCW of the pass remains after End in place of the
    // fixture's NONE.
    ASSERT_EQ(m_effect->Begin(nullptr, D3DXFX_DONOTSAVESTATE), D3D_OK);
    ASSERT_EQ(m_effect->Pass(0), D3D_OK);
    ASSERT_EQ(m_effect->End(), D3D_OK);
    EXPECT_EQ(RenderState(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_CCW));
    // The first half left the pass's values on the device. They are replaced here with different
    // ones, or the second half could not tell whether End had restored a state or simply left it
    // alone.
    ASSERT_EQ(m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
    ASSERT_EQ(m_device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC), D3D_OK);
    ASSERT_EQ(m_device->SetTexture(0, nullptr), D3D_OK);

    ASSERT_EQ(m_effect->Begin(nullptr, D3DXFX_DONOTSAVESAMPLERSTATE), D3D_OK);
    ASSERT_EQ(m_effect->Pass(0), D3D_OK);
    ASSERT_EQ(m_effect->End(), D3D_OK);
    // The filter and address mode of the pass remain, as the flag asks. The texture on stage 0 and
    // the cull mode go back, so the flag covers sampler states alone.
    EXPECT_EQ(SamplerState(0, D3DSAMP_MINFILTER), static_cast<DWORD>(D3DTEXF_LINEAR));
    EXPECT_EQ(SamplerState(1, D3DSAMP_ADDRESSU), static_cast<DWORD>(D3DTADDRESS_MIRROR));
    EXPECT_EQ(Texture(0), nullptr) << "textures are saved all the same";
    EXPECT_EQ(RenderState(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_NONE));
}

TEST_F(EffectDeviceTest, DoNotSaveShaderStateKeepsThePassShaders) {
    ASSERT_EQ(Load("parameters.fx"), D3D_OK);
    // The run without a flag comes first, while the device has no shaders of its own. The second
    // run leaves the pass's shaders bound and would spoil that starting point.
    for (DWORD flags : {DWORD(0), DWORD(D3DXFX_DONOTSAVESHADERSTATE)}) {
        ASSERT_EQ(m_effect->Begin(nullptr, flags), D3D_OK);
        ASSERT_EQ(m_effect->Pass(0), D3D_OK);
        ASSERT_EQ(m_effect->End(), D3D_OK);
        IDirect3DVertexShader9* vs = nullptr;
        IDirect3DPixelShader9* ps = nullptr;
        EXPECT_EQ(m_device->GetVertexShader(&vs), D3D_OK);
        EXPECT_EQ(m_device->GetPixelShader(&ps), D3D_OK);
        // One expression serves both runs: with flags 0 End puts back null shaders, and with the
        // flag the shaders of the pass must still be bound.
        EXPECT_EQ(vs != nullptr, flags != 0);
        EXPECT_EQ(ps != nullptr, flags != 0);
        if (vs)
            vs->Release();
        if (ps)
            ps->Release();
    }
    // The second run left the effect's shaders on the device, so they are unbound here before the
    // fixture is taken down.
    EXPECT_EQ(m_device->SetVertexShader(nullptr), D3D_OK);
    EXPECT_EQ(m_device->SetPixelShader(nullptr), D3D_OK);
}

// ---- parameters inside a pass ---------------------------------------------------------------

// The CTAB entry `name` of the shader a pass runs.
pd::shader::CtabConstant PassConstant(ID3DXEffect* effect, UINT pass, bool pixel,
                                      const char* name) {
    D3DXPASS_DESC desc{};
    // The pass is looked up in the current technique, so a caller has to select its technique
    // before asking for a constant.
    EXPECT_EQ(effect->GetPassDesc(effect->GetPass(effect->GetCurrentTechnique(), pass), &desc),
              D3D_OK);
    const DWORD* code = pixel ? desc.pPixelShaderFunction : desc.pVertexShaderFunction;
    EXPECT_NE(code, nullptr);
    // Shader code carries no length, so the tokens are counted up to the end token. The count
    // leaves that token out, and the table reader gets length + 1 so that it sees the complete
    // code.
    size_t length = 0;
    while (code && code[length] != pd::shader::kEndToken)
        ++length;
    pd::shader::ConstantTable table;
    EXPECT_TRUE(pd::shader::ReadConstantTable({code, length + 1}, table));
    for (const auto& c : table.constants) {
        if (c.name == name)
            return c;
    }
    // Records a failure but still returns an empty constant, so the calling test continues with
    // default values and its later checks may fail as well.
    ADD_FAILURE() << "no constant " << name;
    return {};
}

TEST_F(EffectDeviceTest, AParameterSetInsideAPassReachesTheDeviceAtOnce) {
    ASSERT_EQ(Load("contract.fx"), D3D_OK);
    IDirect3DTexture9* decale = nullptr;
    IDirect3DTexture9* map = nullptr;
    ASSERT_EQ(
        m_device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &decale, nullptr),
        D3D_OK);
    ASSERT_EQ(m_device->CreateTexture(64, 4, 1, D3DUSAGE_RENDERTARGET | D3DUSAGE_DMAP,
                                      D3DFMT_A32B32G32R32F, D3DPOOL_DEFAULT, &map, nullptr),
              D3D_OK);
    ASSERT_EQ(m_effect->SetTechnique(m_effect->GetTechniqueByName("TShader")), D3D_OK);
    // The register is taken from the shader's constant table, because the compiler decides where
    // mWVP goes. A fixed number here would break with a change in the shader.
    const pd::shader::CtabConstant wvp = PassConstant(m_effect, 0, false, "mWVP");
    // The numbers -1 to -16 share no value with the 10 to 25 that the test uploads later. They go
    // into the registers before Begin, so End has something recognizable to restore.
    float saved[16];
    for (int i = 0; i < 16; ++i)
        saved[i] = -1.0f - static_cast<float>(i);
    ASSERT_EQ(m_device->SetVertexShaderConstantF(wvp.index, saved, 4), D3D_OK);
    ASSERT_EQ(m_effect->Begin(nullptr, 0), D3D_OK);
    ASSERT_EQ(m_effect->Pass(0), D3D_OK);

    const D3DXMATRIX m = Matrix(10.0f);
    // Pass has already run, so only the setter can bring the new matrix to the registers.
    ASSERT_EQ(m_effect->SetMatrix(m_effect->GetParameterByName(nullptr, "mWVP"), &m), D3D_OK);
    float registers[16] = {};
    ASSERT_EQ(m_device->GetVertexShaderConstantF(wvp.index, registers, 4), D3D_OK);
    // Goes through the four registers component by component. With column packing, component 0 of
    // register 1 is m[0][1], which is 11; with row packing it would be m[1][0], which is 14.
    for (int reg = 0; reg < 4; ++reg) {
        for (int k = 0; k < 4; ++k) {
            // Column-major packing: register `reg` holds column `reg`.
            float expected =
                wvp.type.cls == pd::shader::CtabClass::MatrixRows ? m.m[reg][k] : m.m[k][reg];
            EXPECT_EQ(registers[reg * 4 + k], expected) << reg << "." << k;
        }
    }
    // The texture is set on DecaleMap but read back from the register of DecaleSampler, the
    // sampler that refers to it. The setter has to follow that link from the texture parameter to
    // the stage.
    const pd::shader::CtabConstant decaleSampler = PassConstant(m_effect, 0, true, "DecaleSampler");
    ASSERT_EQ(m_effect->SetTexture("DecaleMap", decale), D3D_OK);
    IDirect3DBaseTexture9* bound = nullptr;
    ASSERT_EQ(m_device->GetTexture(decaleSampler.index, &bound), D3D_OK);
    EXPECT_EQ(bound, decale);
    if (bound)
        bound->Release();
    DWORD filter = 0;
    EXPECT_EQ(m_device->GetSamplerState(decaleSampler.index, D3DSAMP_MINFILTER, &filter), D3D_OK);
    EXPECT_EQ(filter, static_cast<DWORD>(D3DTEXF_LINEAR));

    // Moves straight to the third pass within the same Begin. ParticleMap is set after this call,
    // because it should be this pass's sampler that picks the texture up at once.
    ASSERT_EQ(m_effect->Pass(2), D3D_OK);
    const pd::shader::CtabConstant particleSampler =
        PassConstant(m_effect, 2, true, "ParticleSampler");
    ASSERT_EQ(m_effect->SetTexture("ParticleMap", map), D3D_OK);
    ASSERT_EQ(m_device->GetTexture(particleSampler.index, &bound), D3D_OK);
    EXPECT_EQ(bound, map);
    if (bound)
        bound->Release();
    ASSERT_EQ(m_effect->End(), D3D_OK);

    // End put the constants back; outside a pass a parameter only changes the effect.
    float after[16] = {};
    // The registers must hold the numbers written before Begin. The copy in after then serves as
    // the reference for the next step, where a SetMatrix outside a pass must leave the registers
    // as they are.
    ASSERT_EQ(m_device->GetVertexShaderConstantF(wvp.index, after, 4), D3D_OK);
    EXPECT_EQ(std::memcmp(after, saved, sizeof(after)), 0);
    const D3DXMATRIX other = Matrix(-5.0f);
    ASSERT_EQ(m_effect->SetMatrix("mWVP", &other), D3D_OK);
    ASSERT_EQ(m_device->GetVertexShaderConstantF(wvp.index, registers, 4), D3D_OK);
    EXPECT_EQ(std::memcmp(after, registers, sizeof(after)), 0);

    EXPECT_EQ(m_effect->SetTexture("DecaleMap", nullptr), D3D_OK);
    EXPECT_EQ(m_effect->SetTexture("ParticleMap", nullptr), D3D_OK);
    EXPECT_EQ(decale->Release(), 0u);
    EXPECT_EQ(map->Release(), 0u);
}

TEST_F(EffectDeviceTest, ShaderVariablesHoldTheirCompiledShaders) {
    // The shaders are held by variables, and the pass refers to them in two notations, (vsMain)
    // and <psMain>. Both must lead to the compiled shader of the variable.
    ASSERT_EQ(
        LoadSource("float4 vColor = { 1, 0, 0, 1 };\n"
                   "float4 VS(float4 p : POSITION) : POSITION { return p; }\n"
                   "float4 PS() : COLOR0 { return vColor; }\n"
                   "vertexshader vsMain = compile vs_2_0 VS();\n"
                   "PixelShader psMain = compile ps_2_0 PS();\n"
                   "technique T { pass P { VertexShader = (vsMain); PixelShader = <psMain>; } }\n"),
        D3D_OK);
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    // The getters return the shader objects themselves, so comparing pointers with what the device
    // has bound shows that the pass uses the same objects and not a second compilation.
    ASSERT_EQ(m_effect->GetVertexShader("vsMain", &vs), D3D_OK);
    ASSERT_EQ(m_effect->GetPixelShader("psMain", &ps), D3D_OK);
    ASSERT_NE(vs, nullptr);
    ASSERT_NE(ps, nullptr);
    D3DXPASS_DESC pass{};
    ASSERT_EQ(m_effect->GetPassDesc(m_effect->GetPass(m_effect->GetTechnique(0), 0), &pass),
              D3D_OK);
    EXPECT_NE(pass.pVertexShaderFunction, nullptr);
    EXPECT_NE(pass.pPixelShaderFunction, nullptr);
    ASSERT_EQ(m_effect->Begin(nullptr, 0), D3D_OK);
    ASSERT_EQ(m_effect->Pass(0), D3D_OK);
    IDirect3DVertexShader9* boundVs = nullptr;
    IDirect3DPixelShader9* boundPs = nullptr;
    EXPECT_EQ(m_device->GetVertexShader(&boundVs), D3D_OK);
    EXPECT_EQ(m_device->GetPixelShader(&boundPs), D3D_OK);
    EXPECT_EQ(boundVs, vs);
    EXPECT_EQ(boundPs, ps);
    // Each of the four getter calls added a reference, so four are given back. Where both pointers
    // name the same shader, it is rightly released twice.
    for (IUnknown* o : std::initializer_list<IUnknown*>{boundVs, boundPs, vs, ps}) {
        if (o) {
            o->Release();
        }
    }
    ASSERT_EQ(m_effect->End(), D3D_OK);

    m_effect->Release();
    m_effect = nullptr;
    std::string messages;
    EXPECT_TRUE(FAILED(LoadSource("float4 PS() : COLOR0 { return 1; }\n"
                                  "vertexshader v = compile ps_2_0 PS();\n"
                                  "technique T { pass P { VertexShader = (v); } }\n",
                                  &messages)));
    // The expected text is exactly 57 characters long and stops in the middle of a word. Changing
    // it means changing the count in the call as well.
    EXPECT_EQ(messages.substr(0, 57), "memory(3,24): error X3092: shader variable 'v' holds a pi")
        << messages;
}

TEST_F(EffectDeviceTest, StatesComputedFromParametersFollowThem) {
    // The states are given as an arithmetic expression, a comparison and a plain reference. The
    // effect has to keep each as a formula over its parameters, since a value worked out once at
    // load time could not follow later changes.
    ASSERT_EQ(LoadSource("int iRef = 3;\n"
                         "float fLimit = 1.0;\n"
                         "technique T { pass P {\n"
                         "    AlphaRef = iRef * 2 + 1;\n"
                         "    ZEnable = fLimit > 0.5;\n"
                         "    AlphaTestEnable = <fLimit>;\n"
                         "} }\n"),
              D3D_OK);
    DWORD v = 0;
    ASSERT_EQ(m_effect->Begin(nullptr, 0), D3D_OK);
    ASSERT_EQ(m_effect->Pass(0), D3D_OK);
    // With the default of 3, AlphaRef is 3 * 2 + 1 = 7. After iRef becomes 10 it is 10 * 2 + 1 =
    // 21.
    EXPECT_EQ(m_device->GetRenderState(D3DRS_ALPHAREF, &v), D3D_OK);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(m_device->GetRenderState(D3DRS_ZENABLE, &v), D3D_OK);
    EXPECT_EQ(v, static_cast<DWORD>(D3DZB_TRUE));
    // Inside the pass a new value reaches the device at once.
    ASSERT_EQ(m_effect->SetInt("iRef", 10), D3D_OK);
    // One parameter feeds two states: 0 makes the comparison with 0.5 false, and it is also the
    // new value of AlphaTestEnable. Both have to change with this single call.
    ASSERT_EQ(m_effect->SetFloat("fLimit", 0.0f), D3D_OK);
    EXPECT_EQ(m_device->GetRenderState(D3DRS_ALPHAREF, &v), D3D_OK);
    EXPECT_EQ(v, 21u);
    EXPECT_EQ(m_device->GetRenderState(D3DRS_ZENABLE, &v), D3D_OK);
    EXPECT_EQ(v, static_cast<DWORD>(D3DZB_FALSE));
    EXPECT_EQ(m_device->GetRenderState(D3DRS_ALPHATESTENABLE, &v), D3D_OK);
    EXPECT_EQ(v, static_cast<DWORD>(FALSE));
    ASSERT_EQ(m_effect->End(), D3D_OK);
}

TEST_F(EffectDeviceTest, IsParameterUsedFollowsShadersSamplersAndStates) {
    ASSERT_EQ(Load("parameters.fx"), D3D_OK);
    D3DXHANDLE main = m_effect->GetTechniqueByName("Main");
    struct Case {
        const char* name;
        BOOL used;
    };
    // Used means reached by the technique asked about, whether through a shader, a sampler or a
    // state. Being declared in the file is not enough, as the last four rows show.
    const Case parameters[] = {{"mWorld", TRUE},  {"mRows", TRUE},     {"vColor", TRUE},
                               {"vArray", TRUE},  {"fScale", TRUE},    {"light", TRUE},
                               {"iCount", FALSE}, {"bEnabled", FALSE}, {"tDiffuse", FALSE},
                               {"sName", FALSE}};
    for (const Case& c : parameters)
        EXPECT_EQ(m_effect->IsParameterUsed(c.name, main), c.used) << c.name;
    m_effect->Release();
    m_effect = nullptr;

    ASSERT_EQ(Load("states.fx"), D3D_OK);
    D3DXHANDLE blend = m_effect->GetTechniqueByName("Blend");
    D3DXHANDLE second = m_effect->GetTechniqueByName("Second");
    // The same names are asked of two techniques of one effect. The answer has to depend on the
    // technique, so a flag kept per parameter for the whole effect would fail the second check.
    for (const char* name : {"tBase", "tDetail", "fPointSize", "bLighting", "mView", "vAmbient"}) {
        EXPECT_TRUE(m_effect->IsParameterUsed(name, blend)) << name;
        EXPECT_FALSE(m_effect->IsParameterUsed(name, second)) << name;
    }
}

TEST_F(EffectDeviceTest, TechniquesValidateAgainstTheDevicesShaderVersions) {
    ASSERT_EQ(Load("contract.fx"), D3D_OK);
    D3DXHANDLE technique = m_effect->GetTechniqueByName("TShader");
    EXPECT_EQ(m_effect->ValidateTechnique(technique), D3D_OK);
    D3DXHANDLE next = nullptr;
    // A null starting handle makes the search begin at the first technique, which here is also a
    // valid one and is therefore returned itself.
    EXPECT_EQ(m_effect->FindNextValidTechnique(nullptr, &next), D3D_OK);
    EXPECT_EQ(next, technique);
    // Lowers the pixel shader version that the device reports to 1.4, below what the technique
    // needs. The effect is already loaded, so validation has to look at the capabilities at the
    // time of the call.
    pd::d3d9::testing::SetCapsEditor(
        [](UINT, D3DDEVTYPE, D3DCAPS9& caps) { caps.PixelShaderVersion = D3DPS_VERSION(1, 4); });
    EXPECT_TRUE(FAILED(m_effect->ValidateTechnique(technique)));
    // S_FALSE is a success code, so a FAILED check would not notice that no technique was found.
    // Callers have to compare the result or look at the handle, which is set to null.
    EXPECT_EQ(m_effect->FindNextValidTechnique(nullptr, &next), S_FALSE);
    EXPECT_EQ(next, nullptr);
    // An empty editor gives the device its own capabilities back. This must happen before the test
    // ends, and the last check confirms that the technique is valid again.
    pd::d3d9::testing::SetCapsEditor({});
    EXPECT_EQ(m_effect->ValidateTechnique(technique), D3D_OK);
}

TEST_F(EffectDeviceTest, TexturesHeldByParametersAreBindings) {
    ASSERT_EQ(Load("contract.fx"), D3D_OK);
    IDirect3DTexture9* map = nullptr;
    ASSERT_EQ(m_device->CreateTexture(64, 4, 1, D3DUSAGE_RENDERTARGET | D3DUSAGE_DMAP,
                                      D3DFMT_A32B32G32R32F, D3DPOOL_DEFAULT, &map, nullptr),
              D3D_OK);
    m_device->AddRef();
    // The count is read by pairing AddRef with Release, before the texture is set, so the same
    // pairing afterwards shows whether the binding added a device reference.
    const ULONG deviceCount = m_device->Release();
    ASSERT_EQ(m_effect->SetTexture("ParticleMap", map), D3D_OK);
    m_device->AddRef();
    EXPECT_EQ(m_device->Release(), deviceCount) << "a binding adds no device reference";
    // This was the test's only reference, and it is given up while the parameter still holds the
    // texture. The local pointer is cleared next so that it is not used again.
    EXPECT_EQ(map->Release(), 0u) << "the effect's binding counts in no Release result";
    map = nullptr;
    // The order matters: the effect is told of the loss before Reset and of the recovery after it.
    // The texture is in the default pool, and Direct3D 9 refuses to reset a device while such a
    // resource is still alive.
    EXPECT_EQ(m_effect->OnLostDevice(), D3D_OK);
    EXPECT_EQ(m_device->Reset(&m_pp), D3D_OK) << "the binding must not block Reset";
    EXPECT_EQ(m_effect->OnResetDevice(), D3D_OK);
    // After the reset the parameter can still be set, and clearing it must work although the
    // texture it was bound to has been released.
    EXPECT_EQ(m_effect->SetTexture("ParticleMap", nullptr), D3D_OK);
}

} // namespace
} // namespace pd::d3dx9::fx::testing
