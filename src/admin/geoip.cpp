// The GeoIP country lookup: walks the legacy country database "GeoIP.dat" (home folder first, then
// the base folder) for one IPv4 address, and names the country id it finds. Each lookup opens,
// walks and closes the file; nothing is cached. Main thread only (the filesystem's main pool).
#include <cstdint>

#include "admin/admin.h"
#include "core/common.h"
#include "core/filesystem.h"

namespace {

// A bare file name: the choice of folder is left to FS_SV_FOpenFileRead. The message for a missing
// file spells the name out on its own, so a change here has to be made there too.
constexpr const char *GEOIP_FILE = "GeoIP.dat";
// Numbers at or above this base are leaves of the country edition: the id is the excess.
constexpr uint32_t GEOIP_COUNTRY_BEGIN = 16776960;
// Bytes 0 to 2 hold the branch for a 0 bit and bytes 3 to 5 the one for a 1 bit. The size is also
// the stride of the file: record n starts at byte 6 * n, so record 10 starts at byte 60.
constexpr int GEOIP_RECORD_BYTES = 6;  // two 24-bit little-endian branches, 0 bit first
// One tree level per address bit, which also caps the walk at 32 reads. A damaged file whose
// records point back at each other therefore still ends the loop.
constexpr int GEOIP_ADDRESS_BITS = 32;
// Valid ids are 0 to 254. A 24-bit branch can exceed the leaf base by up to 16777215 - 16776960 =
// 255, so a file can yield one id more than the table holds; the range check in GeoIP_Country
// covers it.
constexpr int GEOIP_COUNTRY_COUNT = 255;

// One row of the table, whose position is the country id, so rows must not be sorted, inserted or
// removed: id 10 is CW and id 75 is SX, both out of alphabetical order. The code3 text is not
// always three characters long: AP, EU, A1, A2 and O1 repeat their two-character code there, and
// id 0 has "--". Rows that stand for no place, such as A1 (244), have "--" as the continent.
struct GeoIPCountry {
  const char *code;
  const char *code3;
  const char *name;
  const char *continent;
};

// The published legacy country list, in its id order (names in plain ASCII).
constexpr GeoIPCountry geoipCountries[GEOIP_COUNTRY_COUNT] = {
    {"--", "--", "N/A", "--"},  // 0
    {"AP", "AP", "Asia/Pacific Region", "AS"},
    {"EU", "EU", "Europe", "EU"},
    {"AD", "AND", "Andorra", "EU"},
    {"AE", "ARE", "United Arab Emirates", "AS"},
    {"AF", "AFG", "Afghanistan", "AS"},
    {"AG", "ATG", "Antigua and Barbuda", "NA"},
    {"AI", "AIA", "Anguilla", "NA"},
    {"AL", "ALB", "Albania", "EU"},
    {"AM", "ARM", "Armenia", "AS"},
    {"CW", "CUW", "Curacao", "NA"},  // 10
    {"AO", "AGO", "Angola", "AF"},
    {"AQ", "ATA", "Antarctica", "AN"},
    {"AR", "ARG", "Argentina", "SA"},
    {"AS", "ASM", "American Samoa", "OC"},
    {"AT", "AUT", "Austria", "EU"},
    {"AU", "AUS", "Australia", "OC"},
    {"AW", "ABW", "Aruba", "NA"},
    {"AZ", "AZE", "Azerbaijan", "AS"},
    {"BA", "BIH", "Bosnia and Herzegovina", "EU"},
    {"BB", "BRB", "Barbados", "NA"},  // 20
    {"BD", "BGD", "Bangladesh", "AS"},
    {"BE", "BEL", "Belgium", "EU"},
    {"BF", "BFA", "Burkina Faso", "AF"},
    {"BG", "BGR", "Bulgaria", "EU"},
    {"BH", "BHR", "Bahrain", "AS"},
    {"BI", "BDI", "Burundi", "AF"},
    {"BJ", "BEN", "Benin", "AF"},
    {"BM", "BMU", "Bermuda", "NA"},
    {"BN", "BRN", "Brunei Darussalam", "AS"},
    {"BO", "BOL", "Bolivia", "SA"},  // 30
    {"BR", "BRA", "Brazil", "SA"},
    {"BS", "BHS", "Bahamas", "NA"},
    {"BT", "BTN", "Bhutan", "AS"},
    {"BV", "BVT", "Bouvet Island", "AN"},
    {"BW", "BWA", "Botswana", "AF"},
    {"BY", "BLR", "Belarus", "EU"},
    {"BZ", "BLZ", "Belize", "NA"},
    {"CA", "CAN", "Canada", "NA"},
    {"CC", "CCK", "Cocos (Keeling) Islands", "AS"},
    {"CD", "COD", "Congo, The Democratic Republic of the", "AF"},  // 40
    {"CF", "CAF", "Central African Republic", "AF"},
    {"CG", "COG", "Congo", "AF"},
    {"CH", "CHE", "Switzerland", "EU"},
    {"CI", "CIV", "Cote D'Ivoire", "AF"},
    {"CK", "COK", "Cook Islands", "OC"},
    {"CL", "CHL", "Chile", "SA"},
    {"CM", "CMR", "Cameroon", "AF"},
    {"CN", "CHN", "China", "AS"},
    {"CO", "COL", "Colombia", "SA"},
    {"CR", "CRI", "Costa Rica", "NA"},  // 50
    {"CU", "CUB", "Cuba", "NA"},
    {"CV", "CPV", "Cape Verde", "AF"},
    {"CX", "CXR", "Christmas Island", "AS"},
    {"CY", "CYP", "Cyprus", "AS"},
    {"CZ", "CZE", "Czech Republic", "EU"},
    {"DE", "DEU", "Germany", "EU"},
    {"DJ", "DJI", "Djibouti", "AF"},
    {"DK", "DNK", "Denmark", "EU"},
    {"DM", "DMA", "Dominica", "NA"},
    {"DO", "DOM", "Dominican Republic", "NA"},  // 60
    {"DZ", "DZA", "Algeria", "AF"},
    {"EC", "ECU", "Ecuador", "SA"},
    {"EE", "EST", "Estonia", "EU"},
    {"EG", "EGY", "Egypt", "AF"},
    {"EH", "ESH", "Western Sahara", "AF"},
    {"ER", "ERI", "Eritrea", "AF"},
    {"ES", "ESP", "Spain", "EU"},
    {"ET", "ETH", "Ethiopia", "AF"},
    {"FI", "FIN", "Finland", "EU"},
    {"FJ", "FJI", "Fiji", "OC"},  // 70
    {"FK", "FLK", "Falkland Islands (Malvinas)", "SA"},
    {"FM", "FSM", "Micronesia, Federated States of", "OC"},
    {"FO", "FRO", "Faroe Islands", "EU"},
    {"FR", "FRA", "France", "EU"},
    {"SX", "SXM", "Sint Maarten (Dutch part)", "NA"},
    {"GA", "GAB", "Gabon", "AF"},
    {"GB", "GBR", "United Kingdom", "EU"},
    {"GD", "GRD", "Grenada", "NA"},
    {"GE", "GEO", "Georgia", "AS"},
    {"GF", "GUF", "French Guiana", "SA"},  // 80
    {"GH", "GHA", "Ghana", "AF"},
    {"GI", "GIB", "Gibraltar", "EU"},
    {"GL", "GRL", "Greenland", "NA"},
    {"GM", "GMB", "Gambia", "AF"},
    {"GN", "GIN", "Guinea", "AF"},
    {"GP", "GLP", "Guadeloupe", "NA"},
    {"GQ", "GNQ", "Equatorial Guinea", "AF"},
    {"GR", "GRC", "Greece", "EU"},
    {"GS", "SGS", "South Georgia and the South Sandwich Islands", "SA"},
    {"GT", "GTM", "Guatemala", "NA"},  // 90
    {"GU", "GUM", "Guam", "OC"},
    {"GW", "GNB", "Guinea-Bissau", "AF"},
    {"GY", "GUY", "Guyana", "SA"},
    {"HK", "HKG", "Hong Kong", "AS"},
    {"HM", "HMD", "Heard Island and McDonald Islands", "OC"},
    {"HN", "HND", "Honduras", "NA"},
    {"HR", "HRV", "Croatia", "EU"},
    {"HT", "HTI", "Haiti", "NA"},
    {"HU", "HUN", "Hungary", "EU"},
    {"ID", "IDN", "Indonesia", "AS"},  // 100
    {"IE", "IRL", "Ireland", "EU"},
    {"IL", "ISR", "Israel", "AS"},
    {"IN", "IND", "India", "AS"},
    {"IO", "IOT", "British Indian Ocean Territory", "AS"},
    {"IQ", "IRQ", "Iraq", "AS"},
    {"IR", "IRN", "Iran, Islamic Republic of", "AS"},
    {"IS", "ISL", "Iceland", "EU"},
    {"IT", "ITA", "Italy", "EU"},
    {"JM", "JAM", "Jamaica", "NA"},
    {"JO", "JOR", "Jordan", "AS"},  // 110
    {"JP", "JPN", "Japan", "AS"},
    {"KE", "KEN", "Kenya", "AF"},
    {"KG", "KGZ", "Kyrgyzstan", "AS"},
    {"KH", "KHM", "Cambodia", "AS"},
    {"KI", "KIR", "Kiribati", "OC"},
    {"KM", "COM", "Comoros", "AF"},
    {"KN", "KNA", "Saint Kitts and Nevis", "NA"},
    {"KP", "PRK", "Korea, Democratic People's Republic of", "AS"},
    {"KR", "KOR", "Korea, Republic of", "AS"},
    {"KW", "KWT", "Kuwait", "AS"},  // 120
    {"KY", "CYM", "Cayman Islands", "NA"},
    {"KZ", "KAZ", "Kazakhstan", "AS"},
    {"LA", "LAO", "Lao People's Democratic Republic", "AS"},
    {"LB", "LBN", "Lebanon", "AS"},
    {"LC", "LCA", "Saint Lucia", "NA"},
    {"LI", "LIE", "Liechtenstein", "EU"},
    {"LK", "LKA", "Sri Lanka", "AS"},
    {"LR", "LBR", "Liberia", "AF"},
    {"LS", "LSO", "Lesotho", "AF"},
    {"LT", "LTU", "Lithuania", "EU"},  // 130
    {"LU", "LUX", "Luxembourg", "EU"},
    {"LV", "LVA", "Latvia", "EU"},
    {"LY", "LBY", "Libya", "AF"},
    {"MA", "MAR", "Morocco", "AF"},
    {"MC", "MCO", "Monaco", "EU"},
    {"MD", "MDA", "Moldova, Republic of", "EU"},
    {"MG", "MDG", "Madagascar", "AF"},
    {"MH", "MHL", "Marshall Islands", "OC"},
    {"MK", "MKD", "Macedonia", "EU"},
    {"ML", "MLI", "Mali", "AF"},  // 140
    {"MM", "MMR", "Myanmar", "AS"},
    {"MN", "MNG", "Mongolia", "AS"},
    {"MO", "MAC", "Macau", "AS"},
    {"MP", "MNP", "Northern Mariana Islands", "OC"},
    {"MQ", "MTQ", "Martinique", "NA"},
    {"MR", "MRT", "Mauritania", "AF"},
    {"MS", "MSR", "Montserrat", "NA"},
    {"MT", "MLT", "Malta", "EU"},
    {"MU", "MUS", "Mauritius", "AF"},
    {"MV", "MDV", "Maldives", "AS"},  // 150
    {"MW", "MWI", "Malawi", "AF"},
    {"MX", "MEX", "Mexico", "NA"},
    {"MY", "MYS", "Malaysia", "AS"},
    {"MZ", "MOZ", "Mozambique", "AF"},
    {"NA", "NAM", "Namibia", "AF"},
    {"NC", "NCL", "New Caledonia", "OC"},
    {"NE", "NER", "Niger", "AF"},
    {"NF", "NFK", "Norfolk Island", "OC"},
    {"NG", "NGA", "Nigeria", "AF"},
    {"NI", "NIC", "Nicaragua", "NA"},  // 160
    {"NL", "NLD", "Netherlands", "EU"},
    {"NO", "NOR", "Norway", "EU"},
    {"NP", "NPL", "Nepal", "AS"},
    {"NR", "NRU", "Nauru", "OC"},
    {"NU", "NIU", "Niue", "OC"},
    {"NZ", "NZL", "New Zealand", "OC"},
    {"OM", "OMN", "Oman", "AS"},
    {"PA", "PAN", "Panama", "NA"},
    {"PE", "PER", "Peru", "SA"},
    {"PF", "PYF", "French Polynesia", "OC"},  // 170
    {"PG", "PNG", "Papua New Guinea", "OC"},
    {"PH", "PHL", "Philippines", "AS"},
    {"PK", "PAK", "Pakistan", "AS"},
    {"PL", "POL", "Poland", "EU"},
    {"PM", "SPM", "Saint Pierre and Miquelon", "NA"},
    {"PN", "PCN", "Pitcairn Islands", "OC"},
    {"PR", "PRI", "Puerto Rico", "NA"},
    {"PS", "PSE", "Palestinian Territory", "AS"},
    {"PT", "PRT", "Portugal", "EU"},
    {"PW", "PLW", "Palau", "OC"},  // 180
    {"PY", "PRY", "Paraguay", "SA"},
    {"QA", "QAT", "Qatar", "AS"},
    {"RE", "REU", "Reunion", "AF"},
    {"RO", "ROU", "Romania", "EU"},
    {"RU", "RUS", "Russian Federation", "EU"},
    {"RW", "RWA", "Rwanda", "AF"},
    {"SA", "SAU", "Saudi Arabia", "AS"},
    {"SB", "SLB", "Solomon Islands", "OC"},
    {"SC", "SYC", "Seychelles", "AF"},
    {"SD", "SDN", "Sudan", "AF"},  // 190
    {"SE", "SWE", "Sweden", "EU"},
    {"SG", "SGP", "Singapore", "AS"},
    {"SH", "SHN", "Saint Helena", "AF"},
    {"SI", "SVN", "Slovenia", "EU"},
    {"SJ", "SJM", "Svalbard and Jan Mayen", "EU"},
    {"SK", "SVK", "Slovakia", "EU"},
    {"SL", "SLE", "Sierra Leone", "AF"},
    {"SM", "SMR", "San Marino", "EU"},
    {"SN", "SEN", "Senegal", "AF"},
    {"SO", "SOM", "Somalia", "AF"},  // 200
    {"SR", "SUR", "Suriname", "SA"},
    {"ST", "STP", "Sao Tome and Principe", "AF"},
    {"SV", "SLV", "El Salvador", "NA"},
    {"SY", "SYR", "Syrian Arab Republic", "AS"},
    {"SZ", "SWZ", "Swaziland", "AF"},
    {"TC", "TCA", "Turks and Caicos Islands", "NA"},
    {"TD", "TCD", "Chad", "AF"},
    {"TF", "ATF", "French Southern Territories", "AN"},
    {"TG", "TGO", "Togo", "AF"},
    {"TH", "THA", "Thailand", "AS"},  // 210
    {"TJ", "TJK", "Tajikistan", "AS"},
    {"TK", "TKL", "Tokelau", "OC"},
    {"TM", "TKM", "Turkmenistan", "AS"},
    {"TN", "TUN", "Tunisia", "AF"},
    {"TO", "TON", "Tonga", "OC"},
    {"TL", "TLS", "Timor-Leste", "AS"},
    {"TR", "TUR", "Turkey", "EU"},
    {"TT", "TTO", "Trinidad and Tobago", "NA"},
    {"TV", "TUV", "Tuvalu", "OC"},
    {"TW", "TWN", "Taiwan", "AS"},  // 220
    {"TZ", "TZA", "Tanzania, United Republic of", "AF"},
    {"UA", "UKR", "Ukraine", "EU"},
    {"UG", "UGA", "Uganda", "AF"},
    {"UM", "UMI", "United States Minor Outlying Islands", "OC"},
    {"US", "USA", "United States", "NA"},
    {"UY", "URY", "Uruguay", "SA"},
    {"UZ", "UZB", "Uzbekistan", "AS"},
    {"VA", "VAT", "Holy See (Vatican City State)", "EU"},
    {"VC", "VCT", "Saint Vincent and the Grenadines", "NA"},
    {"VE", "VEN", "Venezuela", "SA"},  // 230
    {"VG", "VGB", "Virgin Islands, British", "NA"},
    {"VI", "VIR", "Virgin Islands, U.S.", "NA"},
    {"VN", "VNM", "Vietnam", "AS"},
    {"VU", "VUT", "Vanuatu", "OC"},
    {"WF", "WLF", "Wallis and Futuna", "OC"},
    {"WS", "WSM", "Samoa", "OC"},
    {"YE", "YEM", "Yemen", "AS"},
    {"YT", "MYT", "Mayotte", "AF"},
    {"RS", "SRB", "Serbia", "EU"},
    {"ZA", "ZAF", "South Africa", "AF"},  // 240
    {"ZM", "ZMB", "Zambia", "AF"},
    {"ME", "MNE", "Montenegro", "EU"},
    {"ZW", "ZWE", "Zimbabwe", "AF"},
    {"A1", "A1", "Anonymous Proxy", "--"},
    {"A2", "A2", "Satellite Provider", "--"},
    {"O1", "O1", "Other", "--"},
    {"AX", "ALA", "Aland Islands", "EU"},
    {"GG", "GGY", "Guernsey", "EU"},
    {"IM", "IMN", "Isle of Man", "EU"},
    {"JE", "JEY", "Jersey", "EU"},  // 250
    {"BL", "BLM", "Saint Barthelemy", "NA"},
    {"MF", "MAF", "Saint Martin", "NA"},
    {"BQ", "BES", "Bonaire, Saint Eustatius and Saba", "NA"},
    {"SS", "SSD", "South Sudan", "AF"},
};

// The one place where an id is checked against the table; the four name functions go through it.
// Null means the id has no row, which holds for negative ids and for 255 upwards. Id 0 does have a
// row, so it does not give null.
const GeoIPCountry *GeoIP_Country(int id) {
  return id >= 0 && id < GEOIP_COUNTRY_COUNT ? &geoipCountries[id] : nullptr;
}

// Decodes one of the two children of a record. The caller must have filled all six bytes, since a
// set bit reads up to record[5]. The result is either the number of another record or, from
// GEOIP_COUNTRY_BEGIN on, a leaf; telling them apart is left to the caller.
uint32_t GeoIP_Branch(const unsigned char *record, int bit) {
  const unsigned char *b = record + (bit ? 3 : 0);
  // The bytes are joined by shifts, so the result does not depend on the machine's byte order.
  // Bytes E1 FF FF give 0xFFFFE1 = 16777185, which is 225 above the leaf base and so means id 225,
  // the United States.
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16;
}

}  // namespace

// Walks a binary tree from record 0, taking one branch per address bit until a branch is a leaf.
// The result 0 is ambiguous: it comes back for a missing file, for a broken walk and for a leaf
// that holds id 0, and only the first two print a message. The result can go straight to the name
// functions, which accept any int.
int _GeoIP_seek_record(uint32_t ipnum) {
  FileHandle f;
  FS_SV_FOpenFileRead(GEOIP_FILE, &f);
  // Success is judged by the handle, not by what the open call returns.
  if (!f) {
    Com_Printf(CON_CHANNEL_SCRIPT_WARNING, "GetGeoLocation(): Missing file GeoIP.dat\n");
    return 0;
  }
  // Set up only once the handle is known to be good. The returns below rely on it to close the
  // file, as none of them does so by hand.
  FileHandleScope scope(f);
  // A record number, not a byte position; it is multiplied by the record size at the seek. Record
  // 0 is the root of the tree.
  uint32_t offset = 0;
  for (int depth = GEOIP_ADDRESS_BITS - 1; depth >= 0; --depth) {
    unsigned char record[GEOIP_RECORD_BYTES];
    // A record beyond the file's end, or a short one, is a broken walk, never a read past it.
    if (FS_Seek(f, static_cast<long>(offset) * GEOIP_RECORD_BYTES, FS_SEEK_SET) != 0 ||
        FS_Read(record, GEOIP_RECORD_BYTES, f) != GEOIP_RECORD_BYTES) {
      // Leaves the loop for the same report that a walk of 32 steps without a leaf reaches.
      break;
    }
    const uint32_t next = GeoIP_Branch(record, static_cast<int>((ipnum >> depth) & 1));
    // Leaves may sit at any depth, so a whole address block that shares its leading bits can end
    // after a few reads. The difference is at most 255, so the cast to int cannot overflow.
    if (next >= GEOIP_COUNTRY_BEGIN) return static_cast<int>(next - GEOIP_COUNTRY_BEGIN);
    // Here next is below 16776960, so the following seek goes to byte 100661754 at most, which
    // fits even a 32-bit long.
    offset = next;
  }
  Com_PrintError(CON_CHANNEL_SCRIPT_WARNING, "Traversing Database for ipnum = %lu - Perhaps database is corrupt?\n",
                 static_cast<unsigned long>(ipnum));
  return 0;
}

// The text is a string constant that lives as long as the program, so callers may keep the pointer
// and must not free it; the same goes for the three functions below. Id 0 gives "--", while an id
// without a row gives "N/A". Neither is to be confused with "NA", the code of Namibia (155).
const char *_GeoIP_country_code(int id) {
  const GeoIPCountry *c = GeoIP_Country(id);
  return c ? c->code : "N/A";
}

// Callers must not count on three letters: id 1 gives "AP" and id 0 gives "--".
const char *_GeoIP_country_code3(int id) {
  const GeoIPCountry *c = GeoIP_Country(id);
  return c ? c->code3 : "N/A";
}

// The name alone does not tell an unknown country from a bad id, since row 0 is itself named
// "N/A". The code does: "--" for id 0 against "N/A" for an id out of range.
const char *_GeoIP_country_name(int id) {
  const GeoIPCountry *c = GeoIP_Country(id);
  return c ? c->name : "N/A";
}

// Gives a two-letter code, not a name: 225 gives "NA" for North America, which differs from the
// "N/A" of an id without a row. Ids 0 and 244 to 246 belong to no continent and give "--".
const char *_GeoIP_continent_name(int id) {
  const GeoIPCountry *c = GeoIP_Country(id);
  return c ? c->continent : "N/A";
}
