/*
 * Declares one table of function pointers for each codec, built from lists of function names. Each
 * list takes a macro X and applies it to every name, so the same list declares the fields here and
 * fills them in the source file, and the two cannot drift apart. Callers get a table from
 * heifLibrary() or jxlLibrary() and call the codec through its fields, which bear the functions'
 * own names. Calling a codec function directly instead would need the library at link time and
 * undo the late loading.
 */
#pragma once
// libheif and libjxl, loaded the first time a HEIC, AVIF or JPEG XL picture is read or
// written. With the codecs they bring they are a dozen libraries, whose loading would slow
// the start of every run, most of which never meet such a picture.

#include <jxl/decode.h>
#include <jxl/encode.h>
#include <jxl/thread_parallel_runner.h>
#include <libheif/heif.h>

namespace vellumark {

// To use another libheif function, add its name here; the field and its loading follow from that.
// The name must be spelled exactly as exported, since it is also the text looked up at run time.
// One name the installed library lacks makes heifLibrary() throw, and so takes away every HEIF and
// AVIF function, not just that one. The list puts nothing between its entries, so X has to supply
// its own semicolon.
#define VELLUMARK_HEIF_FUNCTIONS(X)                                                                \
    X(heif_context_add_exif_metadata)                                                              \
    X(heif_context_add_XMP_metadata)                                                               \
    X(heif_context_alloc)                                                                          \
    X(heif_context_encode_image)                                                                   \
    X(heif_context_free)                                                                           \
    X(heif_context_get_encoder_for_format)                                                         \
    X(heif_context_get_primary_image_handle)                                                       \
    X(heif_context_read_from_memory_without_copy)                                                  \
    X(heif_context_set_maximum_image_size_limit)                                                   \
    X(heif_context_write)                                                                          \
    X(heif_decode_image)                                                                           \
    X(heif_decoding_options_alloc)                                                                 \
    X(heif_decoding_options_free)                                                                  \
    X(heif_encoder_release)                                                                        \
    X(heif_encoder_set_lossy_quality)                                                              \
    X(heif_encoding_options_alloc)                                                                 \
    X(heif_encoding_options_free)                                                                  \
    X(heif_image_add_plane)                                                                        \
    X(heif_image_create)                                                                           \
    X(heif_image_get_bits_per_pixel_range)                                                         \
    X(heif_image_get_height)                                                                       \
    X(heif_image_get_plane)                                                                        \
    X(heif_image_get_plane_readonly)                                                               \
    X(heif_image_get_width)                                                                        \
    X(heif_image_handle_get_color_profile_type)                                                    \
    X(heif_image_handle_get_height)                                                                \
    X(heif_image_handle_get_list_of_metadata_block_IDs)                                            \
    X(heif_image_handle_get_ispe_height)                                                           \
    X(heif_image_handle_get_ispe_width)                                                            \
    X(heif_image_handle_get_luma_bits_per_pixel)                                                   \
    X(heif_image_handle_get_metadata)                                                              \
    X(heif_image_handle_get_metadata_content_type)                                                 \
    X(heif_image_handle_get_metadata_size)                                                         \
    X(heif_image_handle_get_raw_color_profile)                                                     \
    X(heif_image_handle_get_raw_color_profile_size)                                                \
    X(heif_image_handle_get_width)                                                                 \
    X(heif_image_handle_has_alpha_channel)                                                         \
    X(heif_image_handle_release)                                                                   \
    X(heif_image_release)                                                                          \
    X(heif_image_set_raw_color_profile)                                                            \
    X(heif_init)                                                                                   \
    X(heif_main_brand)

// Functions looked up in the main JPEG XL library, for decoding and encoding alike. They are
// loaded together, so a program that only reads pictures still needs the encoder's functions to be
// present. Even JxlSignatureCheck is reached through this table, so testing whether data is JPEG
// XL by this route already loads the libraries and can throw Error.
#define VELLUMARK_JXL_FUNCTIONS(X)                                                                 \
    X(JxlColorEncodingSetToSRGB)                                                                   \
    X(JxlDecoderCloseInput)                                                                        \
    X(JxlDecoderCreate)                                                                            \
    X(JxlDecoderDestroy)                                                                           \
    X(JxlDecoderGetBasicInfo)                                                                      \
    X(JxlDecoderGetBoxType)                                                                        \
    X(JxlDecoderGetColorAsEncodedProfile)                                                          \
    X(JxlDecoderGetColorAsICCProfile)                                                              \
    X(JxlDecoderGetICCProfileSize)                                                                 \
    X(JxlDecoderImageOutBufferSize)                                                                \
    X(JxlDecoderProcessInput)                                                                      \
    X(JxlDecoderReleaseBoxBuffer)                                                                  \
    X(JxlDecoderSetBoxBuffer)                                                                      \
    X(JxlDecoderSetDecompressBoxes)                                                                \
    X(JxlDecoderSetImageOutBuffer)                                                                 \
    X(JxlDecoderSetImageOutCallback)                                                               \
    X(JxlDecoderSetInput)                                                                          \
    X(JxlDecoderSetKeepOrientation)                                                                \
    X(JxlDecoderSetParallelRunner)                                                                 \
    X(JxlDecoderSetPreferredColorProfile)                                                          \
    X(JxlDecoderSubscribeEvents)                                                                   \
    X(JxlEncoderAddBox)                                                                            \
    X(JxlEncoderAddImageFrame)                                                                     \
    X(JxlEncoderCloseBoxes)                                                                        \
    X(JxlEncoderCloseInput)                                                                        \
    X(JxlEncoderCreate)                                                                            \
    X(JxlEncoderDestroy)                                                                           \
    X(JxlEncoderFrameSettingsCreate)                                                               \
    X(JxlEncoderInitBasicInfo)                                                                     \
    X(JxlEncoderProcessOutput)                                                                     \
    X(JxlEncoderSetBasicInfo)                                                                      \
    X(JxlEncoderSetColorEncoding)                                                                  \
    X(JxlEncoderSetFrameDistance)                                                                  \
    X(JxlEncoderSetICCProfile)                                                                     \
    X(JxlEncoderSetParallelRunner)                                                                 \
    X(JxlEncoderUseBoxes)                                                                          \
    X(JxlSignatureCheck)

// Kept apart from the list above because these functions come from a second library: where the
// libraries are loaded at run time, loadJxl looks up each list through the handle of its own
// library. A new name belongs in the list of the library that exports it. Where the build links
// the libraries the division makes no difference, as both lists are filled in the same way.
#define VELLUMARK_JXL_THREADS_FUNCTIONS(X)                                                         \
    X(JxlThreadParallelRunner)                                                                     \
    X(JxlThreadParallelRunnerCreate)                                                               \
    X(JxlThreadParallelRunnerDefaultNumWorkerThreads)                                              \
    X(JxlThreadParallelRunnerDestroy)

// Turns a name into a field: heif_init becomes `decltype(&::heif_init) heif_init = nullptr;`. The
// type comes from the codec's own header, so a changed signature there shows up when callers are
// compiled. The leading `::` picks the global function and not the field of the same name. Inside
// decltype the function is only named, not used, so this creates no need to link the library.
#define VELLUMARK_CODEC_FUNCTION(name) decltype(&::name) name = nullptr;

// The null defaults last only while the table is being filled: loading throws on the first
// function not found, so a table from heifLibrary() has every field set and callers need not test
// them. A HeifLibrary constructed anywhere else holds only null pointers and must not be called
// through.
struct HeifLibrary {
    VELLUMARK_HEIF_FUNCTIONS(VELLUMARK_CODEC_FUNCTION)
};

// Joins the functions of two libraries in one table, so callers need not know which one a function
// comes from. The table is complete or not handed out at all: a missing thread runner library
// makes jxlLibrary() throw as surely as a missing codec.
struct JxlLibrary {
    VELLUMARK_JXL_FUNCTIONS(VELLUMARK_CODEC_FUNCTION)
    VELLUMARK_JXL_THREADS_FUNCTIONS(VELLUMARK_CODEC_FUNCTION)
};

#undef VELLUMARK_CODEC_FUNCTION

// The libraries' functions, loading them on the first call. Throws Error naming the library
// when it cannot be loaded or lacks a function; a later call tries again.
const HeifLibrary& heifLibrary();
// Loads independently of heifLibrary(), so a failure of one codec leaves the other usable. The
// reference stays valid until the program's statics are destroyed, and each successful call
// returns the same table.
const JxlLibrary& jxlLibrary();

} // namespace vellumark
