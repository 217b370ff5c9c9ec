// ALSA's sound devices: their hints and a trial opening.
#include "platform/alsa_devices.h"

#include <alsa/asoundlib.h>
#include <cstdlib>
#include <cstring>

bool listed_device(const char* name, const char* type)
{
   if (!name)
      return false;
   if (strcmp(name, "default") == 0 || strstr(name, "CARD=") != NULL)
      return true;
   static const char* const SERVERS[] = {"pulse", "pipewire", "jack"};
   for (const char* server : SERVERS)
      if (type && strcmp(type, server) == 0)
         return true;
   return false;
}

// The type of the pcm definition of name, as ALSA's configuration gives it
// ("" when it has none that reads).
static std::string pcm_type(const char* name)
{
   std::string out;
   snd_config_t* def = NULL;
   if (!snd_config || snd_config_search_definition(snd_config, "pcm", name, &def) < 0)
      return out;
   snd_config_t* type = NULL;
   const char* text = NULL;
   if (snd_config_search(def, "type", &type) >= 0 && snd_config_get_string(type, &text) >= 0 && text)
      out = text;
   snd_config_delete(def);
   return out;
}

std::vector<DEVICEHINT> alsa_device_hints(bool capture)
{
   std::vector<DEVICEHINT> out;
   void** hints = NULL;
   // The hints read the configuration on their own; the definitions' types
   // are read from the global one, loaded here.
   snd_config_update();
   if (snd_device_name_hint(-1, "pcm", &hints) < 0)
      return out;
   for (void** h = hints; *h; h++) {
      char* name = snd_device_name_get_hint(*h, "NAME");
      char* desc = snd_device_name_get_hint(*h, "DESC");
      char* ioid = snd_device_name_get_hint(*h, "IOID");
      // No IOID means both directions.
      bool wanted = !ioid || strcmp(ioid, capture ? "Input" : "Output") == 0;
      // A card's name is taken as it stands: expanding its definition would
      // look for the card, and ALSA tells of one that is gone on stderr.
      bool listed = listed_device(name, NULL) || (name && listed_device(name, pcm_type(name).c_str()));
      if (name && wanted && listed) {
         std::string d = desc ? desc : "";
         for (size_t at = d.find('\n'); at != std::string::npos; at = d.find('\n', at))
            d.replace(at, 1, ", ");
         out.push_back({name, d});
      }
      free(name);
      free(desc);
      free(ioid);
   }
   snd_device_name_free_hint(hints);
   return out;
}

std::string probe_alsa_device(const char* name, bool capture)
{
   snd_pcm_t* pcm = NULL;
   int err = snd_pcm_open(&pcm, name, capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
                          SND_PCM_NONBLOCK);
   // A sound server's device opens before it knows whether its source or
   // sink is there: setting the format is what asks for it.
   if (err >= 0)
      err = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, 11025, 1, 500000);
   if (pcm)
      snd_pcm_close(pcm);
   return err < 0 ? snd_strerror(err) : "";
}
