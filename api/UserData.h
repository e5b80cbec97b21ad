/*
 * Plain value types nested by value into one profile record, with UserData at the top adding tags
 * to the inherited fields. Each type defaults its operator==, so two profiles are equal only when
 * all members match, and a newly added member joins the comparison by itself. Nothing here
 * validates or converts what is stored.
 */
#pragma once
// A user profile in the shape of a social-network profile. Nothing in the app
// fills it; callers of the analytics library may.
#include <string>
#include <vector>

namespace Kelmo::API {

// Defined first because the records below hold it by value or in lists.
class SimpleIdName {
public:
    std::string id;
    std::string name;
    bool operator==(const SimpleIdName&) const = default;
};

// Shared by several lists: classes, inspirational people, languages and sports. A field added here
// appears in all of them.
class Experience {
public:
    std::string id;
    std::string description;
    std::string name;
    SimpleIdName from;
    std::vector<SimpleIdName> with;
    bool operator==(const Experience&) const = default;
};

class Education_Experience {
public:
    std::string id;
    std::vector<Experience> classes;
    std::string type;
    std::vector<SimpleIdName> with;
    bool operator==(const Education_Experience&) const = default;
};

class AgeRange {
public:
    // An unset range reads as 0 to 0, and nothing enforces min <= max.
    int min = 0;
    int max = 0;
    bool operator==(const AgeRange&) const = default;
};

class Cover {
public:
    std::string id;
    int offset_y = 0;
    std::string source;
    bool operator==(const Cover&) const = default;
};

class Currency {
public:
    int currency_offset = 0;
    // The rate and its inverse are stored separately, so a caller that changes one must set the
    // other. Equality is exact, with no rounding tolerance.
    double usd_exchange = 0;
    double usd_exchange_inverse = 0;
    std::string user_currency;
    bool operator==(const Currency&) const = default;
};

class Devices {
public:
    std::string hardware;
    std::string os;
    bool operator==(const Devices&) const = default;
};

class KelmoFacebookData {
public:
    std::string id;
    std::string about;
    AgeRange age_range;
    std::string bio;
    std::string birthday;
    std::string context;
    Cover cover;
    Currency currency;
    std::vector<Devices> devices;
    std::vector<Education_Experience> education;
    // user_UUID is derived from this text, so changing it changes the user's identity.
    std::string email;
    std::vector<SimpleIdName> favorite_athletes;
    std::string first_name;
    std::string gender;
    std::string hometown;
    std::vector<Experience> inspirational_people;
    std::string install_type;
    // The bools carry initializers because a default-constructed profile would otherwise compare
    // indeterminate values.
    bool installed = false;
    std::vector<std::string> interested_in;
    bool is_verified = false;
    std::vector<Experience> languages;
    std::string last_name;
    std::string link;
    std::string locale;
    std::string location;
    std::vector<std::string> meeting_for;
    std::string middle_name;
    std::string name;
    std::string name_format;
    std::string payment_pricepoints;
    std::string political;
    std::string public_key;
    std::string quotes;
    std::string relationship_status;
    std::string religion;
    std::string security_settings;
    std::string significant_other;
    std::vector<Experience> sports;
    std::string test_group;
    std::string third_party_id;
    std::string timezone;
    std::string token_for_business;
    std::string updated_time;
    // Text, and independent of the bool is_verified: setting one leaves the other as it was.
    std::string verified;
    std::string video_upload_limits;
    std::string viewer_can_send_gift;
    std::string website;
    std::vector<std::string> work;

    bool operator==(const KelmoFacebookData&) const = default;
};

class Tags {
public:
    // Order and duplicates count in comparisons: {"a", "b"} differs from {"b", "a"}.
    std::vector<std::string> tagList;
    bool operator==(const Tags&) const = default;
};

class UserData : public KelmoFacebookData {
public:
    Tags tags;

    // The MD5 of the e-mail: the user's identity on the backend.
    std::string user_UUID() const;

    // Covers the inherited profile fields as well as the tags.
    bool operator==(const UserData&) const = default;
};

}  // namespace Kelmo::API
