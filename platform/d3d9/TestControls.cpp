// The test controls: they change the process-wide runtime settings or reach into a device.
#include "platform/d3d9/TestControls.h"

#include "platform/d3d9/Device.h"
#include "platform/d3d9/Settings.h"

namespace pd::d3d9 {

// Holds the process-wide settings in one function-local static, created on first use, which the
// controls below overwrite and the runtime reads. Controls that take a device instead turn the
// interface pointer into a Device and act on that object alone; when the lookup gives null they do
// nothing or return an empty result. Settings outlive a test until they are reset.
RuntimeSettings& Settings() {
    static RuntimeSettings settings;
    return settings;
}

namespace testing {

void ResetTestControls() {
    // Replaces the whole structure, so every setting returns to its default at once. Live devices
    // are not told, and a loss forced on one of them stays.
    Settings() = RuntimeSettings{};
}

void SetDirect3DCreateFails(bool fails) {
    Settings().createFails = fails;
}

void SetAdapters(std::vector<TestAdapter> adapters) {
    Settings().adapters = std::move(adapters);
}

void SetDesktopFormat(UINT adapter, D3DFORMAT format) {
    // Stored before the devices are notified, so one that reads Settings() in its handler finds
    // the new format.
    Settings().desktopFormats[adapter] = format;
    for (Device* device : Device::LiveDevices()) {
        device->OnDesktopFormatChanged(adapter);
    }
}

void SetCapsEditor(std::function<void(UINT, D3DDEVTYPE, D3DCAPS9&)> editor) {
    Settings().capsEditor = std::move(editor);
}

void SetFormatCheckEditor(
    std::function<HRESULT(DWORD, D3DRESOURCETYPE, D3DFORMAT, HRESULT)> editor) {
    Settings().formatCheckEditor = std::move(editor);
}

void SetCreateDeviceFailure(D3DDEVTYPE type, HRESULT code) {
    // D3D_OK removes the entry instead of storing a success code, so the map holds only real
    // failures, at most one per device type.
    if (code == D3D_OK) {
        Settings().createDeviceFailures.erase(type);
    } else {
        Settings().createDeviceFailures[type] = code;
    }
}

void SetBeginSceneFailure(HRESULT code) {
    Settings().beginSceneFailure = code;
}

void LoseDevice(IDirect3DDevice9* device) {
    if (Device* d = Device::FromInterface(device)) {
        d->SetForcedLoss(true);
    }
}

void RegainDevice(IDirect3DDevice9* device) {
    if (Device* d = Device::FromInterface(device)) {
        d->SetForcedLoss(false);
    }
}

size_t LiveObjectCount() {
    return Counted::LiveObjects();
}

size_t LiveDeviceCount() {
    return Device::LiveDevices().size();
}

void StartDrawRecording(IDirect3DDevice9* device) {
    if (Device* d = Device::FromInterface(device)) {
        d->StartDrawRecording();
    }
}

void StopDrawRecording(IDirect3DDevice9* device) {
    if (Device* d = Device::FromInterface(device)) {
        d->StopDrawRecording();
    }
}

std::vector<DrawRecord> DrawRecords(IDirect3DDevice9* device) {
    if (Device* d = Device::FromInterface(device)) {
        return d->DrawRecords();
    }
    return {};
}

CursorState Cursor(IDirect3DDevice9* device) {
    CursorState out;
    if (Device* d = Device::FromInterface(device)) {
        // The fields are copied, so the returned state does not follow later cursor changes.
        const CursorImage& c = d->Cursor();
        out.hasImage = c.hasImage;
        out.hotSpotX = c.hotSpotX;
        out.hotSpotY = c.hotSpotY;
        out.width = c.width;
        out.height = c.height;
        out.pixels = c.pixels;
        out.visible = c.visible;
        out.x = c.x;
        out.y = c.y;
    }
    return out;
}

} // namespace testing
} // namespace pd::d3d9
