/*
 * Puts the FTP, e-mail and SMS senders behind the CameraWorker interface, so a camera can drive
 * its slots without knowing which sender is in them. Each worker owns its sender and passes calls
 * straight on, adding no state or locking of its own. Code that needs the concrete sender gets it
 * through sender().
 */
#pragma once

#include "camera/camera_worker.h"
#include "net/email_sender.h"
#include "net/ftp_sender.h"
#include "net/sms_sender.h"

namespace vistrel {

// A declaration is enough, because the link is only passed on by reference.
class SenderLink;

// A camera's FTP sender of one kind (1 WWW image … 6) in its worker slot.
class FtpWorker final : public CameraWorker {
public:
    FtpWorker(int kind, int cameraIndex, SenderLink& link)
        : m_sender(kind, cameraIndex, link)
    {
    }

    // The reference points into this worker and must not be kept longer than the worker lives.
    TFtpSender& sender() { return m_sender; }

    // UploadEventFilms asks this with 0 for both film slots, and sends neither film if either
    // answers true.
    bool CheckStalled(uint32_t extraMs) override { return m_sender.CheckStalled(extraMs); }
    bool isBusy() const override { return m_sender.isBusy(); }
    void SendFileAsync(const std::string& localFolder, const std::string& fileName,
        const std::string& remoteFolder) override
    {
        m_sender.SendFileAsync(localFolder, fileName, remoteFolder);
    }
    int StopWorker(uint32_t timeoutMs) override { return m_sender.StopWorker(timeoutMs); }
    void Disconnect() override { m_sender.Disconnect(); }
    bool isUploading(const std::string& path) const override { return m_sender.isUploading(path); }

private:
    TFtpSender m_sender;
};

// A camera's alarm e-mail sender in its worker slot.
class EmailWorker final : public CameraWorker {
public:
    EmailWorker(int cameraIndex, SenderLink& link)
        : m_sender(cameraIndex, link)
    {
    }

    TEmailSender& sender() { return m_sender; }

    bool CheckStalled(uint32_t extraMs) override { return m_sender.CheckStalled(extraMs); }
    bool isBusy() const override { return m_sender.isBusy(); }
    // Nothing is returned here, so a caller learns of progress only through calls such as isBusy
    // and isUploading.
    void SendAlarmMail(const std::string& text, const std::string& picturePath) override
    {
        m_sender.SendAlarmMail(text, picturePath);
    }
    int StopWorker(uint32_t timeoutMs) override { return m_sender.StopWorker(timeoutMs); }
    bool isUploading(const std::string& path) const override { return m_sender.isUploading(path); }

private:
    TEmailSender m_sender;
};

// A camera's alarm SMS sender in its worker slot.
class SmsWorker final : public CameraWorker {
public:
    // Both readers are taken by value and moved on, so the sender gets them without a further
    // copy.
    SmsWorker(int cameraIndex, SenderLink& link, TSmsSender::CredentialReader credentials,
        TSmsSender::BaseUrlReader baseUrl)
        : m_sender(cameraIndex, link, std::move(credentials), std::move(baseUrl))
    {
    }

    TSmsSender& sender() { return m_sender; }

    bool CheckStalled(uint32_t extraMs) override { return m_sender.CheckStalled(extraMs); }
    bool isBusy() const override { return m_sender.isBusy(); }
    // Unlike the mail call, this one hands the sender's int result back to the caller.
    int SendAlarmSms(const std::string& text) override { return m_sender.SendAlarmSms(text); }
    int StopWorker(uint32_t timeoutMs) override { return m_sender.StopWorker(timeoutMs); }

private:
    TSmsSender m_sender;
};

}
