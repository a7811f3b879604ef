#pragma once

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <nlohmann/json.hpp>

#include <optional>

namespace skein {

class ServerStore;

/*! \brief Largest answer body the client decodes; anything bigger fails the call. */
inline constexpr qsizetype maxApiAnswerBytes = 16 * 1024 * 1024;

/*! \brief A call whose answer stalls this long fails, so nothing waits on a silent peer for good. */
inline constexpr int apiTransferTimeoutMs = 15000;

/*! \brief One authenticated call of the running server's administration API.

    Goes through the token gate (ServerStore::openGate), which adds the administrator token on a
    connection proven to end at our own server; an answer that refuses the token is asked again once
    with a fresh one. Resolves with the envelope's `data` (nothing when the server sent none) and fails
    with the envelope's `message` when its `code` is not 200. */
QCoro::Task<std::optional<nlohmann::ordered_json>>
callServerApi(ServerStore &server, QString path, QByteArray method = "GET",
              std::optional<nlohmann::ordered_json> body = std::nullopt);

/*! \brief The driver map: driver name to its description, in the server's order. */
QCoro::Task<std::optional<nlohmann::ordered_json>> listDrivers(ServerStore &server);
/*! \brief An object whose `content` lists the storages. */
QCoro::Task<std::optional<nlohmann::ordered_json>> listStorages(ServerStore &server);
QCoro::Task<std::optional<nlohmann::ordered_json>> createStorage(ServerStore &server, nlohmann::ordered_json storage);

} // namespace skein
