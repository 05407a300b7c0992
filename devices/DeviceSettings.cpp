// Accessors of the settings record that read through the current combination.
#include "devices/DeviceSettings.h"

// Reads three values through the combination of whichever choice the windowed flag selects, and
// answers with a fixed stand-alone value while that choice has no combination.
UINT DeviceSettings::CurrentAdapterOrdinal() const {
    const FormatCombo* combo = CurrentCombo();
    return combo != nullptr ? combo->adapterOrdinal : NO_ADAPTER_ORDINAL;
}

D3DDEVTYPE DeviceSettings::CurrentDeviceType() const {
    const FormatCombo* combo = CurrentCombo();
    // D3DDEVTYPE names no type with the value 0, hence the cast.
    return combo != nullptr ? combo->deviceType : static_cast<D3DDEVTYPE>(0);
}

D3DFORMAT DeviceSettings::CurrentBackBufferFormat() const {
    const FormatCombo* combo = CurrentCombo();
    return combo != nullptr ? combo->backBufferFormat : D3DFMT_UNKNOWN;
}
