/*
 * Drives a device through settings, rounds and cached records. InitSetting fills the mode and the
 * alarm names, then hands the settings to Base. A finished poll enters at RoundDone, and a cached
 * record enters at LoadFromCache, which ends in the same RoundDone. That method stamps the live
 * record, publishes a copy for readers on other threads, then calls the host services and, between
 * them, the RunCheckThreshold hook of the derived class.
 */
#pragma once

#include <json/value.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <string>

#include "device/DeviceClock.h"
#include "device/RoundPublisher.h"
#include "host/host_types.h"

// A device whose whole state is one fixed-size record. It reads the reporting
// mode and the per-alarm identifiers from the settings, completes a poll round
// (stamp, delivery, checks, history) and takes a cached record back.
//
// Record must be trivially copyable, start with a 32-bit `data_id` and hold a
// `ttime_t update_time`.
template <class Record, class Base, int SendDataId>
class UniDataDevice : public Base {
public:
    using Base::LoadFromCache;

    // Returns 1 for a record taken and 0 for a null buffer or a wrong length, in which case
    // nothing has changed. The cached data_id is kept, but update_time is overwritten by
    // RoundDone, so the record counts as read now and is delivered, checked and saved again.
    int LoadFromCache(const unsigned char* buf, int len) override {
        if (buf == nullptr || len != static_cast<int>(sizeof(Record))) return 0;
        std::memcpy(&data_, buf, sizeof(Record));
        this->data_ready_ = true;
        this->RoundDone();
        return 1;
    }

    void RoundDone() override {
        this->data_ready_ = true;
        this->last_update_ = clock_.local_now();
        data_.update_time = get_ttime(this->last_update_);
        // Publishing comes after the stamp, so the copy carries its own time, and before the host
        // calls, so readers have the new round even if one of those throws.
        published_.publish(data_, this->last_update_, clock_.monotonic_now());

        Base::SendSP(SendDataId, record_bytes(), sizeof(Record), false);
        this->Reset();
        // Report numbers start at 1 in each round. The flag is cleared before the checks, so that
        // what they set is still there when the batch result is or-ed in below.
        this->alarm_seq_ = 1;
        this->alarm_changed_ = false;
        this->RunCheckThreshold();
        std::cout << "rvSize is " << this->rules_.size() << std::endl;
        const bool changed = this->DoBatchCheckThreshold(this->rules_);
        this->alarm_changed_ = changed || this->alarm_changed_;
        this->SaveDeviceHistory(record_bytes(), sizeof(Record));
        this->rules_.clear();
    }

    int InitSetting(const Json::Value& config) override {
        // Init stores the id before it calls InitSetting, so DataId() already has it here.
        data_.data_id = this->DataId();

        const Json::Value& app = member(config, "appSetting");
        if (app.isObject()) {
            const Json::Value& mode = app["b_mode"];
            if (!mode.isNull()) {
                // Both 3 and "3" give mode 3; text that does not begin with a number gives 0.
                // Without the key the mode stays as it was, 1 at first.
                b_mode_ = std::atoi(mode.asString().c_str());
                std::cout << "InitSetting " << unsigned{data_.data_id} << " b_mode_:" << b_mode_
                          << std::endl;
            }
        }

        if (b_mode_ == 3) {
            std::cout << "here 1" << std::endl;
            const Json::Value& thresholds = member(config, "thresholdSetting");
            if (!thresholds.isNull()) {
                std::cout << "here 2" << std::endl;
                for (auto it = thresholds.begin(); it != thresholds.end(); ++it)
                    read_alarm_entry(it.key().asString(), *it);
            }
        }

        return Base::InitSetting(config);
    }

    virtual void RunCheckThreshold() {}

protected:
    const unsigned char* record_bytes() const {
        return reinterpret_cast<const unsigned char*>(&data_);
    }

    Record data_{};
    int b_mode_ = 1;
    std::map<std::string, std::string> alarm_ids_;
    std::map<std::string, std::string> signal_names_;
    boost::posix_time::ptime json_time_;
    std::mutex json_mutex_;
    Json::Value json_;

    DeviceClock clock_;
    RoundPublisher<Record> published_;

private:
    // A settings document that is not an object has no keys: its members read
    // as null instead of making the JSON library throw.
    static const Json::Value& member(const Json::Value& object, const char* key) {
        return object.isObject() ? object[key] : Json::Value::nullSingleton();
    }

    // Joins three fields into one id, each closed by a semicolon even when missing, so positions
    // stay fixed: 7, nothing and 12 give "7;;12;".
    void read_alarm_entry(const std::string& key, const Json::Value& entry) {
        std::cout << "here " << key << std::endl;
        if (!entry.isObject()) return;

        const Json::Value& name = entry["SignalName"];
        if (!name.isNull()) signal_names_[key] = name.asString();

        std::string id;
        for (const char* field : {"NMAlarmID", "ID", "SignalNumber"}) {
            const Json::Value& value = entry[field];
            if (!value.isNull())
                id += value.asString();
            else
                std::cout << this->DataId() << " " << field << " is missing" << std::endl;
            id += ';';
        }
        std::cout << "mobile:" << key << ":" << id << " level:" << this->threshold_levels_[key]
                  << " value:" << this->threshold_values_[key] << std::endl;
        alarm_ids_[key] = id;
    }
};
