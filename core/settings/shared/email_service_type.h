#pragma once
// TEmailServiceType: how e-mail is sent, by the maker's web e-mail service or
// by SMTP. Stored by its identifier in logger.xml and player.ini.
namespace kelvoro {

enum TEmailServiceType { esNRV = 0, esSMTP = 1 };

} // namespace kelvoro
