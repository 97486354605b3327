#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "host/host_api.h"

// Root of every device the host drives. The order of the virtual operations
// here and in the derived host classes is the virtual table the host calls.
class QARN_HOST_API VDeviceInterface {
public:
    virtual float Get_Value(unsigned, const std::string&) const {
        throw std::out_of_range("数据未就绪");
    }
    virtual int LoadFromCache(const std::string& cache) {
        return LoadFromCache(reinterpret_cast<const unsigned char*>(cache.data()),
                             static_cast<int>(cache.size()));
    }
    virtual int LoadFromCache(const unsigned char* buf, int len) = 0;
    virtual unsigned DataId() const { return data_id_; }
    virtual const std::string& DeviceType() const { return device_type_; }
    virtual int DeviceIoControl(int code, const void* in, int inlen, void* out, int outlen,
                                int& retlen) = 0;
    virtual void RoundDone() = 0;
    virtual bool UseControllerDb() { return use_controller_db_; }
    virtual ~VDeviceInterface();

    std::uint32_t data_id_ = 0;
    std::string device_type_;
    bool use_controller_db_ = false;
};
