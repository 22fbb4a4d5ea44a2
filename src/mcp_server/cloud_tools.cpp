// The cloud tools (repair, OTA, fleet); they arrive with the platform client.
#include "mcp_server/mcp_server.h"

namespace zav::mcp {

std::string McpServer::repair(RepairParams) { return not_available_text("repair"); }

std::string McpServer::ota_deploy(OtaDeployParams) { return not_available_text("ota_deploy"); }

std::string McpServer::ota_status(DeploymentIdParam) { return not_available_text("ota_status"); }

std::string McpServer::ota_deployments() { return not_available_text("ota_deployments"); }

std::string McpServer::ota_devices() { return not_available_text("ota_devices"); }

std::string McpServer::fleet_status(DeploymentIdParam) { return not_available_text("fleet_status"); }

}  // namespace zav::mcp
