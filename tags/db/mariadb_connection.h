#pragma once
// TMariaDBConnection: the track database on a MariaDB or MySQL server,
// through MariaDB Connector/C. The session speaks utf8mb4 (four-byte
// characters included), uses TLS whenever the server offers it, gives up a
// login, a read or a write after 5 s, never reconnects by itself and runs
// its transactions at READ COMMITTED.
//
// Named parameters are turned into the server's positional ones, a name used
// several times being bound at each of its places. A lost server connection
// closes the connection and calls the lost handler.
//
// The password is kept only to log in again; it never appears in an error
// text.
#include "tags/db/db_connection.h"

#include <functional>

struct st_mysql;

namespace kelvoro {

struct TMariaDBParams {
    QString Host;
    unsigned Port = 3306;
    QString User;
    QString Password;
    bool operator==(const TMariaDBParams&) const = default;
};

class TMariaDBConnection : public TDbConnection {
public:
    explicit TMariaDBConnection(TMariaDBParams params);
    ~TMariaDBConnection() override;

    const TMariaDBParams& Params() const { return FParams; }
    // Called (on the thread that ran the statement) when the server
    // connection was lost.
    void SetLostHandler(std::function<void()> handler) { FOnLost = std::move(handler); }
    // The TLS cipher of the session; empty without TLS.
    QString TlsCipher() const;

    TDbEngine Engine() const override { return TDbEngine::MySQL; }
    void Open() override;
    void Close() override;
    bool Connected() const override { return FMysql != nullptr; }

protected:
    std::int64_t Run(const QString& sql, const TDbParams& params, TDbResult* result) override;
    bool InTransaction() override;

private:
    st_mysql* Login(bool tls, int& errorCode, QString& errorText);
    std::int64_t RunText(const QByteArray& sql, TDbResult* result);
    std::int64_t RunPrepared(const QString& positional, const QStringList& names, const TDbParams& params,
                             TDbResult* result);
    [[noreturn]] void Raise(unsigned code, const char* message);

    TMariaDBParams FParams;
    st_mysql* FMysql = nullptr;
    std::function<void()> FOnLost;
};

} // namespace kelvoro
