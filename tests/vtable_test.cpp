#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vorlan/Vorlan.h"

namespace {

// Under the Itanium C++ ABI a pointer to a virtual member function holds the
// byte offset of its slot in the virtual table. x86 marks it virtual by
// storing offset + 1; MIPS and ARM keep the offset as is and set the low bit
// of the this-adjustment instead.
template <class Pmf>
long slot_of(Pmf pmf) {
    struct Representation {
        std::uintptr_t ptr;
        std::ptrdiff_t adj;
    };
    static_assert(sizeof(Pmf) == sizeof(Representation));
    Representation rep;
    std::memcpy(&rep, &pmf, sizeof rep);
#if defined(__mips__) || defined(__arm__) || defined(__aarch64__)
    if ((rep.adj & 1) == 0) return -1;  // not virtual
    return static_cast<long>(rep.ptr / sizeof(void*));
#else
    if ((rep.ptr & 1) == 0) return -1;  // not virtual
    return static_cast<long>((rep.ptr - 1) / sizeof(void*));
#endif
}

struct Slot {
    const char* operation;
    long slot;
};

// The host calls the driver through its virtual table: this order is the
// interface. Slots 8 and 9 hold the two destructor entries.
TEST(VirtualTable, OperationsSitInTheHostsSlotOrder) {
    using V = Vorlan;
    const Slot slots[] = {
        {"Get_Value", slot_of(&V::Get_Value)},
        {"LoadFromCache(string)",
         slot_of(static_cast<int (V::*)(const std::string&)>(&V::LoadFromCache))},
        {"LoadFromCache(bytes)",
         slot_of(static_cast<int (V::*)(const unsigned char*, int)>(&V::LoadFromCache))},
        {"DataId", slot_of(&V::DataId)},
        {"DeviceType", slot_of(&V::DeviceType)},
        {"DeviceIoControl", slot_of(&V::DeviceIoControl)},
        {"RoundDone", slot_of(&V::RoundDone)},
        {"UseControllerDb", slot_of(&V::UseControllerDb)},
        {"~Vorlan (complete)", 8},
        {"~Vorlan (deleting)", 9},
        {"Reset", slot_of(&V::Reset)},
        {"InitV", slot_of(&V::InitV)},
        {"Init", slot_of(&V::Init)},
        {"InitSetting", slot_of(&V::InitSetting)},
        {"IsSupportDevice", slot_of(&V::IsSupportDevice)},
        {"GetChildVDevice", slot_of(&V::GetChildVDevice)},
        {"GetAllChildVDevices", slot_of(&V::GetAllChildVDevices)},
        {"SendSP", slot_of(&V::SendSP)},
        {"SendDelayData", slot_of(&V::SendDelayData)},
        {"SendDoData", slot_of(&V::SendDoData)},
        {"ReadDi", slot_of(&V::ReadDi)},
        {"ReadAi", slot_of(&V::ReadAi)},
        {"Get_SP_Value", slot_of(&V::Get_SP_Value)},
        {"RefreshStatus", slot_of(&V::RefreshStatus)},
        {"process", slot_of(&V::process)},
        {"IsProcessing", slot_of(&V::IsProcessing)},
        {"IsStalled", slot_of(&V::IsStalled)},
        {"SendData", slot_of(&V::SendData)},
        {"SendParityData", slot_of(&V::SendParityData)},
        {"OpenPort", slot_of(&V::OpenPort)},
        {"ClosePort", slot_of(&V::ClosePort)},
        {"process_payload", slot_of(&V::process_payload)},
        {"on_error", slot_of(&V::on_error)},
        {"RunCheckThreshold", slot_of(&V::RunCheckThreshold)},
    };
    for (long i = 0; i < static_cast<long>(std::size(slots)); ++i)
        EXPECT_EQ(slots[i].slot, i) << slots[i].operation;
}

TEST(VirtualTable, DriverDerivesByOneLineOfSingleInheritance) {
    Vorlan device;
    // With single inheritance every base sits at the start of the object, so
    // the host may hold the driver under any of its base types.
    const void* self = &device;
    EXPECT_EQ(static_cast<const void*>(static_cast<VDeviceInterface*>(&device)), self);
    EXPECT_EQ(static_cast<const void*>(static_cast<QarnVDevice*>(&device)), self);
    EXPECT_EQ(static_cast<const void*>(static_cast<QarnSPDevice*>(&device)), self);
    EXPECT_EQ(static_cast<const void*>(static_cast<SPModbus*>(&device)), self);
}

}  // namespace
